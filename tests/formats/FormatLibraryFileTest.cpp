/*
 * Tests the JSON text FormatLibrary stores. Some tests hand byte strings straight to the encoder
 * and decoders. One drives a library in a temporary folder through a series of edits and compares
 * the file it leaves behind. The helpers at the top build input around a single valid record, so a
 * case can spoil one key and leave the others intact. What the decoders accept and what the
 * encoder writes are checked separately, because reading tolerates things that writing does not
 * produce, such as unknown keys.
 */
#include "FormatLibraryHarness.h"

using namespace mb;
using namespace mb::test;

namespace {

using Override = FormatLibrary::Override;

// Its date is the instant libraryNow() returns, which the end of RecordsDecodeStrictly compares
// against. It has no outputLanguageOverride key, so it also stands for a record without a
// language.
const char* const kUserFormat =
    R"({"id":"A1","name":"Standup","symbolName":"star","prompt":"Go.","engine":"clean","isBuiltIn":false,"createdAt":"2026-03-14T09:26:53Z"})";

// The record is spliced in as text, unparsed, so a caller may pass several records joined by
// commas.
QByteArray fileWith(const QByteArray& record) {
    return R"({"overrides":{},"userFormats":[)" + record + "]}";
}

// The value is JSON text, not a plain string: 7 inserts a number, while a string has to bring its
// own quotes, as in "Meeting" with the quotes included. It is parsed inside a one-element array
// because a JSON document in Qt has an array or an object at its top.
QByteArray recordWith(const char* key, const char* value) {
    QJsonObject o = QJsonDocument::fromJson(kUserFormat).object();
    const QJsonValue v = QJsonDocument::fromJson(QByteArray("[") + value + "]").array().at(0);
    // The marker is compared as raw text. It is not valid JSON, so v holds nothing useful here and
    // the key is removed instead.
    if (QByteArray(value) == "<missing>")
        o.remove(QLatin1String(key));
    else
        o.insert(QLatin1String(key), v);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace

TEST(FormatLibraryFile, OverrideLanguageKeepsItsThreeStates) {
    // Two nested optionals give the three states. An unset outer one leaves the key out, a set
    // outer one with an empty inner one writes null, and a full one writes the text. The middle
    // case has to spell out std::optional<QString>(), since std::nullopt would empty the outer
    // level.
    const std::pair<FormatLibrary::LanguageOverride, const char*> cases[] = {
        {std::nullopt, R"({})"},
        {std::optional<QString>(), R"({"outputLanguageOverride":null})"},
        {std::optional<QString>(QStringLiteral("de")), R"({"outputLanguageOverride":"de"})"},
    };
    for (const auto& [language, json] : cases) {
        SCOPED_TRACE(json);
        FormatLibrary::FileContent content;
        // The language is the fourth member. The three before it stay unset and must leave no key
        // in the written object.
        content.overrides.insert(QStringLiteral("meeting"), Override{std::nullopt, std::nullopt, std::nullopt, language});
        const QByteArray bytes = FormatLibrary::encodeFile(content);
        EXPECT_EQ(bytes, QByteArray(R"({"overrides":{"meeting":)") + json + R"(},"userFormats":[]})");
        QString error;
        const auto decoded = FormatLibrary::decodeFile(bytes, error);
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_EQ(decoded->overrides.value(QStringLiteral("meeting")).outputLanguageOverride, language);
    }
}

// One wrong type anywhere rejects the whole file, good records included. Unknown keys and unknown
// engine names do not.
TEST(FormatLibraryFile, RecordsDecodeStrictly) {
    struct Case {
        const char* what;
        QByteArray file;
        bool decodes;
    };
    // Dates pass in one shape only, whole seconds followed by Z. 10:26:53+01:00 is the same
    // instant as 09:26:53Z and still fails, and 30 February has the right shape but is no date.
    const Case cases[] = {
        {"empty library", R"({"overrides":{},"userFormats":[]})", true},
        {"a whole record", fileWith(kUserFormat), true},
        {"keys of its own are ignored", R"({"extra":1,"overrides":{"clean":{"x":2}},"userFormats":[]})", true},
        {"null language reads as none", fileWith(recordWith("outputLanguageOverride", "null")), true},
        {"unknown engine reads as clean", fileWith(recordWith("engine", R"("Meeting")")), true},
        {"no userFormats", R"({"overrides":{}})", false},
        {"no overrides", R"({"userFormats":[]})", false},
        {"overrides not an object", R"({"overrides":[],"userFormats":[]})", false},
        {"not JSON", "{\"overrides\":", false},
        {"a list at the top", "[]", false},
        {"record without symbolName", fileWith(recordWith("symbolName", "<missing>")), false},
        {"record without createdAt", fileWith(recordWith("createdAt", "<missing>")), false},
        {"date with an offset", fileWith(recordWith("createdAt", R"("2026-03-14T10:26:53+01:00")")), false},
        {"date with fractions", fileWith(recordWith("createdAt", R"("2026-03-14T09:26:53.120Z")")), false},
        {"date as a number", fileWith(recordWith("createdAt", "795000000")), false},
        {"impossible date", fileWith(recordWith("createdAt", R"("2026-02-30T09:26:53Z")")), false},
        {"engine as a number", fileWith(recordWith("engine", "2")), false},
        {"isBuiltIn as text", fileWith(recordWith("isBuiltIn", R"("false")")), false},
        {"language as a number", fileWith(recordWith("outputLanguageOverride", "5")), false},
        {"one bad record among good ones", fileWith(QByteArray(kUserFormat) + "," + recordWith("id", "7")), false},
        {"override prompt as a number", R"({"overrides":{"clean":{"prompt":3}},"userFormats":[]})", false},
        {"override language as a number", R"({"overrides":{"clean":{"outputLanguageOverride":3}},"userFormats":[]})",
         false},
        {"override not an object", R"({"overrides":{"clean":"x"},"userFormats":[]})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const auto decoded = FormatLibrary::decodeFile(c.file, error);
        EXPECT_EQ(decoded.has_value(), c.decodes) << error.toStdString();
        if (!c.decodes) {
            EXPECT_FALSE(error.isEmpty());
        }
    }
    // The table only shows that a null language decodes. In a user format it must come out as no
    // language at all, whereas in an override null is a state of its own.
    QString error;
    const auto decoded = FormatLibrary::decodeFile(fileWith(recordWith("outputLanguageOverride", "null")), error);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->userFormats.at(0).outputLanguageOverride, std::nullopt);
    EXPECT_EQ(decoded->userFormats.at(0).createdAt, libraryNow());
}

// The exact bytes of a known state: compact, keys in order, dates in whole UTC seconds,
// an absent language left out and an explicit none written as null.
TEST(FormatLibraryFile, ExactBytesOfAKnownState) {
    // With the migration flags already set, the file holds nothing but the edits made below.
    LibraryHarness h;
    FormatLibrary& library = h.startMigrated();
    OutputFormat standup = userFormat("A1", "Standup", Format::meeting, QStringLiteral("de"));
    standup.symbolName = QStringLiteral("person.3");
    standup.prompt = QStringLiteral("Say \"hi\"\n");
    // The 640 ms must be cut off, not rounded: the file says 09:26:53, where rounding would give
    // 09:26:54.
    standup.createdAt = libraryNow().addMSecs(640);  // stored in whole seconds
    ASSERT_TRUE(landed(library, library.addUserFormat(standup)));
    OutputFormat tidy = userFormat("B2", "Tidy", Format::clean);
    tidy.prompt = QStringLiteral("Tidy.");
    ASSERT_TRUE(landed(library, library.addUserFormat(tidy)));
    // An edit that sets nothing still creates an entry, written as "email":{}.
    ASSERT_TRUE(landed(library, library.updateFormat(QStringLiteral("email"), std::nullopt, std::nullopt, std::nullopt, std::nullopt)));
    ASSERT_TRUE(landed(library, library.updateFormat(QStringLiteral("meeting"), std::nullopt, std::nullopt, std::nullopt,
                                     std::optional<QString>())));
    ASSERT_TRUE(landed(library, library.updateFormat(QStringLiteral("translate"), QStringLiteral("Übersetzen"), std::nullopt,
                                     std::nullopt, std::optional<QString>(QStringLiteral("de")))));

    // Object keys come out sorted, so createdAt leads each record, while the userFormats array
    // keeps the order of adding, A1 before B2. Ü is written as plain UTF-8. In these raw strings
    // \n is a backslash and an n, the JSON escape for the line break in the prompt.
    const QByteArray expected =
        R"({"overrides":{"email":{},"meeting":{"outputLanguageOverride":null},)"
        R"("translate":{"name":"Übersetzen","outputLanguageOverride":"de"}},)"
        R"("userFormats":[{"createdAt":"2026-03-14T09:26:53Z","engine":"meeting","id":"A1","isBuiltIn":false,)"
        R"("name":"Standup","outputLanguageOverride":"de","prompt":"Say \"hi\"\n","symbolName":"person.3"},)"
        R"({"createdAt":"2026-03-14T09:26:53Z","engine":"clean","id":"B2","isBuiltIn":false,"name":"Tidy",)"
        R"("prompt":"Tidy.","symbolName":"star"}]})";
    EXPECT_EQ(h.fileBytes(), expected);
    // Qt reports the rights of the file's owner a second time as those of the current user, so
    // mode 0600 shows up as these four flags.
    EXPECT_EQ(QFile(h.filePath()).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST(FormatLibraryFile, LegacyTemplatesDecodeStrictly) {
    // An unknown key is ignored even with an odd value, as with the numeric id. The four known
    // keys must be present with the right type, so 0 does not pass for false.
    const std::pair<const char*, bool> cases[] = {
        {R"([{"isBuiltIn":false,"format":"clean","name":"A","prompt":"p","id":9}])", true},
        {R"([{"isBuiltIn":true,"format":"doctorVisit","name":"A","prompt":"p"}])", true},
        {R"([{"isBuiltIn":false,"format":"clean","name":"A"}])", false},
        {R"([{"isBuiltIn":0,"format":"clean","name":"A","prompt":"p"}])", false},
        {R"({"templates":[]})", false},
    };
    for (const auto& [json, decodes] : cases) {
        QString error;
        EXPECT_EQ(FormatLibrary::decodeTemplates(json, error).has_value(), decodes) << json;
    }
    QString error;
    const auto templates =
        FormatLibrary::decodeTemplates(R"([{"isBuiltIn":true,"format":"doctorVisit","name":"A","prompt":"p"}])", error);
    ASSERT_TRUE(templates);
    // The older engine name doctorVisit is read as meeting.
    EXPECT_EQ(templates->at(0).format, Format::meeting);
}
