#pragma once

#include <QString>

namespace mb {

// Engine labels for the models tab.
QString speechEngineShortLabel(bool isParakeet);
QString speechEngineCaption(bool isParakeet);
// "<speech model>  ·  <engine caption>  ·  Clean Up with <language model>".
QString modelSummaryLine(const QString& speechModelName, bool isParakeet, const QString& languageModelName);

}  // namespace mb
