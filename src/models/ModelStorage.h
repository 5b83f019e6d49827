#pragma once

#include <QString>

namespace mb {

// Where downloaded model files live. No state; safe to call from any thread.
namespace ModelStorage {

// The storage base, "Murmurbridge/huggingface" in the application-support folder:
// language-model snapshots and Whisper variants lie below it. Created (owner-only) on
// every call when missing and tagged as a cache so backups leave it out; a failure to
// create it is logged and the path is returned all the same.
QString hubDownloadBase();

// The base below an explicit application-support root (the rule hubDownloadBase applies).
QString hubDownloadBase(const QString& applicationSupportRoot);

// The folder of a hub repository below a base: base + "models/" + repository id. An id that
// is no repository id (HubClient::isRepositoryId) forms no path: HubError unsafePath.
QString repositoryFolder(const QString& base, const QString& repositoryId);

// The name and first line of the cache-directory tag that backup tools honour.
inline constexpr const char* cacheTagName = "CACHEDIR.TAG";
inline constexpr const char* cacheTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";

}  // namespace ModelStorage
}  // namespace mb
