/*
 * Checks the sessions file from both directions: the exact bytes that encode() writes, and which
 * bytes decode() accepts and what it makes of them. Two hand-made sessions, a sparse one and a
 * well-filled one, supply the data; tests change a field of a session, or splice text into its
 * encoded form, and then encode, decode and compare. The faster routes are measured against
 * plainer ones: encodeInPieces() must join up to the bytes of encode(), while decodeInParts() and
 * decode() must give the sessions that decodeInGeneral() gives. Most tests hold no state between
 * them, so a failure points to the one session or byte string it names.
 */
#include "notes/record/MeetingsFile.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace mb {
namespace {

// Fixing the zone to UTC keeps the expected text, which ends in Z, the same on a machine in any
// time zone.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

// Leaves the optional fields unset, so their keys stay out of the file and a test can add just the
// one it is about. withField() and replacing() edit this session's encoded bytes, so a changed
// value here also changes the text they search for.
Meeting minimal() {
    Meeting m;
    // The id is given in lower case on purpose: the expected bytes have it in upper case, so the
    // writer's own spelling is tested as well.
    m.id = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    m.timestamp = utc(2026, 1, 14, 10, 22, 33);
    // A whole number of seconds is written without a fraction, as 62 and not 62.0; several
    // replacements below look for exactly that text.
    m.durationSeconds = 62;
    m.language = QStringLiteral("en");
    return m;
}

// Starts from minimal() and fills in optional fields, with a value in each that shows how its kind
// is written. Tests that compare after a round trip must first reset the timestamp, because its
// 750 ms are lost on the way.
Meeting full() {
    Meeting m = minimal();
    m.timestamp = utc(2026, 1, 14, 10, 22, 33, 750);  // sub-seconds are not kept
    m.durationSeconds = 3605.5;
    // Holds a quote, a line break, a tab and a backslash, which need escapes in JSON, and an é,
    // which is written as its two UTF-8 bytes.
    m.fullTranscript = QStringLiteral("Hello \"team\"\n\tbye\\ é");
    m.summary = QStringLiteral("Sum");
    m.notes = {QStringLiteral("n1")};
    m.attendees = {QStringLiteral("Ana"), QStringLiteral("Ben")};
    // 1.5 is exact in binary but 0.1f is not: widened to double it would print as
    // 0.10000000149011612. The expected bytes say 0.1, so the writer has to find the shortest text
    // for the float itself.
    m.speakerSegments = QList<SpeakerSegment>{{QStringLiteral("S1"), 0, 1.5f, QStringLiteral("Hello")},
                                              {QStringLiteral("S2"), 0.1f, 2, QStringLiteral("x")}};
    m.speakerAttributedTranscript = QStringLiteral("S1: Hello");
    m.speakerNameMapping = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ana")}};
    m.format = Format::meeting;
    m.keyTerms = QStringList{QStringLiteral("KPI: k")};
    m.droppedChunks = 2;
    m.degradedReduce = true;
    // Zero here and false below are set values, not missing ones, and must appear in the file; an
    // optional is left out when it is unset, not when it is zero.
    m.audioSegmentsDropped = 0;
    m.degradedToRaw = false;
    m.failureReason = QStringLiteral("why");
    m.reduceGapCauseCode = QStringLiteral("recapOnly");
    m.detectedLanguage = QStringLiteral("de");
    m.expectedLanguage = QStringLiteral("en");
    SessionMetadata meta;
    meta.formatID = QStringLiteral("meeting");
    meta.notesLanguage = QStringLiteral("de");
    meta.startedAt = utc(2026, 1, 14, 10, 0, 0);
    m.sessionMetadata = meta;
    m.transcriptIncomplete = true;
    return m;
}

TEST(MeetingsFileTest, WritesCompactBytesWithOnlyThePresentOptionals) {
    // The nine keys seen here are written even when their text or list is empty. The reader
    // depends on that: a file without attendees, for example, is refused in
    // DecodingIsAllOrNothing.
    EXPECT_EQ(MeetingsFile::encode({minimal()}),
              QByteArray(R"([{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","timestamp":"2026-01-14T10:22:33Z",)"
                         R"("durationSeconds":62,"language":"en","fullTranscript":"","summary":"","notes":[],)"
                         R"("actionItems":[],"attendees":[]}])"));
    // The order of the keys is part of what is compared. The time 10:22:33.750 is cut to 10:22:33,
    // not rounded up to 34. The two bytes of é stand in an ordinary literal between the raw ones,
    // because a raw literal would keep \xc3 as four characters.
    EXPECT_EQ(MeetingsFile::encode({full()}),
              QByteArray(R"([{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","timestamp":"2026-01-14T10:22:33Z",)"
                         R"("durationSeconds":3605.5,"language":"en","fullTranscript":"Hello \"team\"\n\tbye\\ )"
                         "\xc3\xa9"
                         R"(","summary":"Sum","notes":["n1"],"actionItems":[],"attendees":["Ana","Ben"],)"
                         R"("speakerSegments":[{"speakerId":"S1","start":0,"end":1.5,"text":"Hello"},)"
                         R"({"speakerId":"S2","start":0.1,"end":2,"text":"x"}],"speakerAttributedTranscript":"S1: Hello",)"
                         R"("speakerNameMapping":{"S1":"Ana"},"format":"meeting","keyTerms":["KPI: k"],)"
                         R"("droppedChunks":2,"degradedReduce":true,"audioSegmentsDropped":0,"degradedToRaw":false,)"
                         R"("failureReason":"why","reduceGapCauseCode":"recapOnly","detectedLanguage":"de",)"
                         R"("expectedLanguage":"en","sessionMetadata":{"formatID":"meeting","notesLanguage":"de",)"
                         R"("startedAt":"2026-01-14T10:00:00Z"},"transcriptIncomplete":true}])"));
    // No sessions still make a valid JSON document, not an empty file.
    EXPECT_EQ(MeetingsFile::encode({}), QByteArray("[]"));
}

// Long runs of plain characters with the odd ones at every distance from each other: what
// goes fast in blocks and what goes one by one meet everywhere.
Meeting oddTexts() {
    // Returns full() with its long texts replaced by awkward ones, so that the same characters
    // pass through plain strings, list items, segment texts and map entries.
    Meeting m = full();
    const QString plain = QStringLiteral("0123456789abcdefghijklmnopqrstuv");
    QString odd;
    // The two single halves of a surrogate pair are neighbours in this list. At gap 0 nothing
    // separates them, so they join into a real pair; at any larger gap each stands alone. Code
    // that works out the expected text has to allow for both.
    const QString specials[] = {QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("\u0001"), QStringLiteral("\n"),
                                QStringLiteral("\u00e9"), QStringLiteral("\u20ac"), QStringLiteral("\U0001F600"),
                                QString(QChar(0xD83D)), QString(QChar(0xDE00)), QStringLiteral("\u007f")};
    // The gaps run from 0 to 19, past a block of sixteen, so a special character falls before, on
    // and after a block's edge. Each round adds all ten specials at the same distance, and the
    // changing distance shifts them against the blocks.
    for (int gap = 0; gap < 20; ++gap)
        for (const QString& special : specials) odd += plain.left(gap) + special;
    m.fullTranscript = odd + QChar(0xD83D);  // a lone high surrogate last
    // A low surrogate at the very start has nothing before it to pair with, the counterpart of the
    // high one that ends the transcript with nothing after it.
    m.summary = QString(QChar(0xDE00)) + odd;
    m.notes = {odd, QString(), plain};
    m.speakerSegments = QList<SpeakerSegment>{{QStringLiteral("S\u00e9"), 0.5f, 1e-7f, odd}};
    // The name key holds a quote too, since keys of the mapping come from data and need the same
    // escaping as values.
    m.speakerNameMapping = QMap<QString, QString>{{QStringLiteral("S\""), odd}};
    return m;
}

TEST(MeetingsFileTest, OddTextsAreWrittenExactly) {
    Meeting m = minimal();
    m.summary = QStringLiteral("0123456789abcdef\u0001\"\\0123456789abcdef\u00e9\u20ac\U0001F600") + QChar(0xDE00) +
                QStringLiteral("0123456789abcdef\u001f\b") + QChar(0xD83D);
    // A quote and a backslash alone among sixteen plain characters.
    m.failureReason = QStringLiteral("0123456789abcdefabc\\defghijklmnop\"qrstuvwxyz0123456");
    const QByteArray bytes = MeetingsFile::encode({m});
    // Every special character at every place in and around a block of plain ones, as a
    // general JSON parser reads it back (a lone surrogate as U+FFFD).
    const Meeting odd = oddTexts();
    // Qt's parser shares no code with the decoder under test, so a mistake made alike in writing
    // and reading would still show here.
    const QJsonArray parsed = QJsonDocument::fromJson(MeetingsFile::encode({odd})).array();
    QString expected = odd.summary;
    // Rebuilds the text as it should read back. A high surrogate followed by a low one is a pair
    // and is stepped over whole; any other surrogate is replaced in place. The 0xDE00 at index 0,
    // for instance, becomes U+FFFD, while a D83D DE00 pair stays.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (expected[i].isHighSurrogate() && i + 1 < expected.size() && expected[i + 1].isLowSurrogate()) ++i;
        else if (expected[i].isSurrogate()) expected[i] = QChar::ReplacementCharacter;
    }
    EXPECT_EQ(parsed.at(0)["summary"].toString(), expected);
    EXPECT_TRUE(bytes.contains(R"("failureReason":"0123456789abcdefabc\\defghijklmnop\"qrstuvwxyz0123456")")) << bytes.toStdString();
    // The literal is broken after \xbd because a hex escape takes in every hex digit that follows;
    // joined up, it would swallow the digits 0123 and onwards.
    EXPECT_TRUE(bytes.contains("\"summary\":\"0123456789abcdef\\u0001\\\"\\\\0123456789abcdef\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
                               "\xef\xbf\xbd" "0123456789abcdef\\u001f\\b\xef\xbf\xbd\""))
        << bytes.toStdString();
}

// Every class of character, at every place around the writer's blocks of sixteen units
// and at a text's end, is written as UTF-8 that a strict parser takes, reads back as it
// was (a lone surrogate as U+FFFD), and what is read is written back byte for byte.
TEST(MeetingsFileTest, EveryCharacterIsWrittenAsUtf8ThatReadsBack) {
    // The rows sit on the edges where the length in UTF-8 changes: U+007F and U+0080, U+07FF and
    // U+0800, U+FFFF and U+10000. U+D7FF and U+E000 are the neighbours of the surrogate range and
    // must pass as ordinary three-byte characters.
    const struct {
        const char* name;
        QString written;
        // The same as the text written, except for the two lone surrogates, which come back as
        // U+FFFD.
        QString read;
    } classes[] = {
        {"a quote", QStringLiteral("\""), QStringLiteral("\"")},
        {"a backslash", QStringLiteral("\\"), QStringLiteral("\\")},
        {"a control", QStringLiteral("\u0001\u001f\n"), QStringLiteral("\u0001\u001f\n")},
        {"the last of one byte", QStringLiteral("\u007f"), QStringLiteral("\u007f")},
        {"the first of two bytes", QStringLiteral("\u0080"), QStringLiteral("\u0080")},
        {"the last of two bytes", QStringLiteral("\u07ff"), QStringLiteral("\u07ff")},
        {"the first of three bytes", QStringLiteral("\u0800"), QStringLiteral("\u0800")},
        {"around the surrogates", QStringLiteral("\ud7ff\ue000"), QStringLiteral("\ud7ff\ue000")},
        {"the last of three bytes", QStringLiteral("\ufffd\uffff"), QStringLiteral("\ufffd\uffff")},
        {"a pair", QStringLiteral("\U00010000\U0010FFFF"), QStringLiteral("\U00010000\U0010FFFF")},
        {"a lone high surrogate", QString(QChar(0xD800)), QStringLiteral("\ufffd")},
        {"a lone low surrogate", QString(QChar(0xDFFF)), QStringLiteral("\ufffd")},
    };
    for (const auto& c : classes) {
        // Moves the character through positions 0 to 34, across the block edges at 16 and 32. The
        // summary has 34 plain characters around it in total, so a character of one unit always
        // makes a text of 35 units.
        for (int at = 0; at <= 34; ++at) {
            Meeting m = minimal();
            m.summary = QString(at, u'a') + c.written + QString(34 - at, u'b');
            // Here nothing follows the character, so for every position it is also the last thing
            // the writer meets in a text.
            m.fullTranscript = QString(at, u'a') + c.written;
            const QByteArray bytes = MeetingsFile::encode({m});
            // Checked apart from decode(), so that bad bytes are reported as the writer's doing
            // and not just as a failed reading.
            EXPECT_TRUE(simdjson::validate_utf8(bytes.constData(), size_t(bytes.size()))) << c.name << " at " << at;
            QString error;
            const auto back = MeetingsFile::decode(bytes, error);
            ASSERT_TRUE(back) << c.name << " at " << at << ": " << error.toStdString();
            EXPECT_EQ(back->first().summary, QString(at, u'a') + c.read + QString(34 - at, u'b')) << c.name << " at " << at;
            EXPECT_EQ(back->first().fullTranscript, QString(at, u'a') + c.read) << c.name << " at " << at;
            // Holds for the lone surrogates too: the first writing already put U+FFFD in the file,
            // so the second has nothing left to replace.
            EXPECT_EQ(MeetingsFile::encode(*back), bytes) << c.name << " at " << at;
        }
    }
}

// A save hands the file to the disk in pieces as it encodes it; in any piece size the bytes
// are those of the whole.
TEST(MeetingsFileTest, InPiecesTheBytesAreThoseOfTheWhole) {
    const QList<QList<Meeting>> lists = {{}, {minimal()}, {full(), minimal()}, {oddTexts(), full(), oddTexts()}};
    for (const QList<Meeting>& meetings : lists) {
        const QByteArray whole = MeetingsFile::encode(meetings);
        // Sizes from a single byte, which forces a handover as often as possible, to 1,048,576
        // bytes, which is more than any of these lists needs.
        for (const qsizetype pieceSize : {qsizetype(1), qsizetype(12), qsizetype(13), qsizetype(100), qsizetype(1) << 20}) {
            QByteArray joined;
            int pieces = 0;
            // Returning true asks for the next piece. The view is copied into joined at once, so
            // the test doesn't rely on the bytes outliving the call.
            EXPECT_TRUE(MeetingsFile::encodeInPieces(meetings, [&](QByteArrayView piece) {
                joined += piece;
                ++pieces;
                return true;
            }, pieceSize));
            EXPECT_EQ(joined, whole) << meetings.size() << " sessions in pieces of " << pieceSize;
            // Guards against an encoder that ignores the piece size and hands over the whole at
            // once, which would pass the comparison above.
            if (pieceSize == 1 && meetings.size() > 1) EXPECT_GT(pieces, 10);
        }
    }
    // Once the disk refuses a piece nothing more is made.
    int offered = 0;
    // The first call makes offered 1 and returns true; the second makes it 2 and returns false. A
    // third call would raise the count that the next line checks, and the refusal must also come
    // back as the function's own result.
    EXPECT_FALSE(MeetingsFile::encodeInPieces({oddTexts(), oddTexts()}, [&](QByteArrayView) { return ++offered < 2; }, 100));
    EXPECT_EQ(offered, 2);
}

// A large file is read in parts side by side, cut where a session begins; the sessions are
// those of the whole, and a file that does not cut cleanly goes the slow way.
TEST(MeetingsFileTest, ReadInPartsTheSessionsAreThoseOfTheWhole) {
    Meeting tricky = oddTexts();
    // In the file its quotes are escaped, so the bytes are },{\"id\" with backslashes. A cut made
    // here would fall inside a string and split one session in two.
    tricky.summary = QStringLiteral("},{\"id\":\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\"");  // a session's start, as text
    // Puts an object that begins with {"id" inside a session, so that this beginning alone doesn't
    // prove that a session starts there.
    tricky.speakerNameMapping = QMap<QString, QString>{{QStringLiteral("id"), QStringLiteral("Ana")}};
    QList<Meeting> many;
    // Repeats tricky, full and minimal three times over, so cuts into two to six parts land near
    // different kinds of session.
    for (int i = 0; i < 9; ++i) many << (i % 3 == 0 ? tricky : i % 3 == 1 ? full() : minimal());
    const QByteArray written = MeetingsFile::encode(many);
    const struct {
        const char* name;
        QByteArray json;
        // Whether decodeInParts() is expected to give a result. Where this is false it must return
        // nothing, whatever the number of parts, and leave the file to another reader.
        bool fast;
    } cases[] = {
        {"as written", written, true},
        {"one session", MeetingsFile::encode({tricky}), true},
        {"none", "[]", true},
        {"white space between sessions", QByteArray(written).replace("},{\"id\"", "} , {\"id\""), true},
        {"a bad session in the middle", QByteArray(written).replace("\"durationSeconds\":62", "\"durationSeconds\":\"62\""), false},
        {"cut short", written.left(written.size() * 2 / 3), false},
        {"something after the list", written + "x", false},
    };
    for (const auto& c : cases) {
        QString error;
        // The plain reading is the yardstick for every number of parts, so it is done once for
        // each case.
        const auto general = MeetingsFile::decodeInGeneral(c.json, error);
        // Going up to six parts means that the cases with one session or none are asked for more
        // parts than they have sessions.
        for (int parts = 1; parts <= 6; ++parts) {
            // Parts are read side by side, so the callback can run on several threads at once and
            // the list needs a lock. Below it is read without one, which relies on no callback
            // coming after decodeInParts() has returned.
            std::mutex told;
            QList<std::pair<qsizetype, qsizetype>> stretches;
            const auto inParts = MeetingsFile::decodeInParts(c.json, parts, [&](QByteArrayView read) {
                const std::lock_guard lock(told);
                // Stored as an offset and a size. The subtraction makes sense only because the
                // view points into the buffer of c.json itself, not into a copy.
                stretches.append({read.data() - c.json.constData(), read.size()});
            });
            EXPECT_EQ(inParts.has_value(), c.fast) << c.name << ", " << parts << " parts";
            if (inParts) EXPECT_EQ(inParts, general) << c.name << ", " << parts << " parts";
            // Each stretch handed back once, none of it twice; a whole reading hands back every byte.
            std::sort(stretches.begin(), stretches.end());
            // Holds where the previous stretch stopped. Stretches (0, 40) and (40, 60) pass, as 40
            // is not below 40; (0, 40) and (30, 70) would fail at 30.
            qsizetype end = 0;
            for (const auto& [from, size] : stretches) {
                EXPECT_GE(from, end) << c.name << ", " << parts << " parts";
                end = from + size;
            }
            EXPECT_LE(end, c.json.size()) << c.name;
            if (inParts) {
                // With no overlaps and nothing past the end, a sum equal to the file's size leaves
                // no room for a gap. A reading that was given up may have handed back less, so
                // this is asked of successful ones only.
                qsizetype covered = 0;
                for (const auto& stretch : stretches) covered += stretch.second;
                EXPECT_EQ(covered, c.json.size()) << c.name << ", " << parts << " parts";
            }
        }
    }
}

TEST(MeetingsFileTest, RoundTripKeepsEveryFieldToTheWholeSecond) {
    QString error;
    const auto back = MeetingsFile::decode(MeetingsFile::encode({full(), minimal()}), error);
    ASSERT_TRUE(back) << error.toStdString();
    Meeting expected = full();
    // The one difference allowed: the milliseconds are gone. The floats in the segments must come
    // back as the same values, since the comparison is exact.
    expected.timestamp = utc(2026, 1, 14, 10, 22, 33);
    // The parentheses around the list keep the macro from taking the comma inside the braces as
    // the start of another argument.
    EXPECT_EQ(*back, (QList<Meeting>{expected, minimal()}));
}

TEST(MeetingsFileTest, ANumberThatIsNotFiniteIsWrittenAsZeroSoTheFileStaysReadable) {
    Meeting m = minimal();
    // JSON has no spelling for NaN or infinity; written as such, one bad number would make the
    // whole file unreadable, with every session in it.
    m.durationSeconds = std::numeric_limits<double>::quiet_NaN();
    m.speakerSegments = QList<SpeakerSegment>{{QStringLiteral("S1"), std::numeric_limits<float>::infinity(), 1, {}}};
    // Has to exist before encode() runs, or the message about the replaced number would be missed.
    test::LogCapture log;
    const QByteArray bytes = MeetingsFile::encode({m});
    EXPECT_TRUE(bytes.contains(R"("durationSeconds":0,)"));
    EXPECT_TRUE(bytes.contains(R"("start":0,)"));
    EXPECT_TRUE(log.contains(QStringLiteral("durationSeconds is not a finite number — stored as 0")));
    QString error;
    EXPECT_TRUE(MeetingsFile::decode(bytes, error));

    // The same for a date the file form cannot hold.
    m = minimal();
    // The file's dates have a year of four digits and 12026 needs five, so the start of 1970 is
    // written in its place.
    m.timestamp = QDateTime(QDate(12026, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_TRUE(MeetingsFile::encode({m}).contains(R"("timestamp":"1970-01-01T00:00:00Z")"));
}

// A duration past 64-bit integers, which the writer's shortest form may spell as an
// integer, reads back as it was written.
TEST(MeetingsFileTest, AHugeDurationReadsBack) {
    // The first value is 2^64, one more than the largest unsigned 64-bit integer, and -9.3e18 lies
    // below the smallest signed one, about -9.22e18. The comparison is exact, so the digits
    // written must lead back to the very same double.
    for (const double seconds : {1.8446744073709552e19, -9.3e18, 1e21, 1.2345678901234568e29, -1e300}) {
        Meeting m = minimal();
        m.durationSeconds = seconds;
        QString error;
        const auto back = MeetingsFile::decode(MeetingsFile::encode({m}), error);
        ASSERT_TRUE(back) << seconds << ": " << error.toStdString() << " in " << MeetingsFile::encode({m}).toStdString();
        EXPECT_EQ(back->first().durationSeconds, seconds);
    }
}

// A file of one record: the minimal one with a field changed or added.
QByteArray withField(const char* member) {
    QByteArray base = MeetingsFile::encode({minimal()});
    if (!*member) return base;
    // The encoded file ends in }], so two bytes from the end is just inside the record's closing
    // brace. The comma is added here: "droppedChunks":2 turns []}] into [],"droppedChunks":2}].
    // The member must therefore come without a comma of its own.
    base.insert(base.size() - 2, QByteArray(",") + member);
    return base;
}
// Changes every match in the encoded minimal session. If the text isn't found the file stays as it
// was, with no warning, so it must be spelled exactly as the writer spells it, without spaces.
QByteArray replacing(const char* from, const char* to) {
    return MeetingsFile::encode({minimal()}).replace(from, to);
}

// What the reader takes in any spelling comes back from the writer in its own, which reads
// the same; a lone surrogate has no character to read as, and the file is refused.
TEST(MeetingsFileTest, EscapesReadAsTheWriterWritesThem) {
    // Raw literals carry the escapes unchanged into the JSON. On the way back, hex digits turn to
    // lower case, U+007F is written as its plain byte and \/ loses its backslash. The
    // noncharacters U+FFFF and U+FFFE are accepted. A pair with its halves swapped counts as two
    // lone surrogates.
    const struct {
        const char* escaped;
        const char* written;  // none: refused
    } cases[] = {
        {R"(\u0041\u00e9\u20ac\ud83d\ude00)", "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {R"(\u0000\u001F\u007f\/)", "\\u0000\\u001f\x7f/"},
        {R"(\uFFFF\ufffe)", "\xef\xbf\xbf\xef\xbf\xbe"},
        {R"(\ud800)", nullptr},
        {R"(\udfff)", nullptr},
        {R"(\ud800x)", nullptr},
        {R"(\ude00\ud83d)", nullptr},
    };
    for (const auto& c : cases) {
        QString error;
        // The joined text is a temporary that lives until the end of this statement, long enough
        // for withField() to copy from the pointer.
        const auto read = MeetingsFile::decode(withField((QByteArray(R"("failureReason":")") + c.escaped + "\"").constData()), error);
        EXPECT_EQ(read.has_value(), c.written != nullptr) << c.escaped;
        if (!read || !c.written) continue;
        // The quotes on both sides are part of the search, so extra characters at either end of
        // the value would fail it.
        EXPECT_TRUE(MeetingsFile::encode(*read).contains(QByteArray(R"("failureReason":")") + c.written + "\""))
            << c.escaped << ": " << MeetingsFile::encode(*read).toStdString();
    }
}

// One bad value refuses the entire file instead of dropping a field or a session, so a caller
// never receives a partial list.
TEST(MeetingsFileTest, DecodingIsAllOrNothing) {
    struct Case {
        const char* name;
        QByteArray json;
        bool readable;
    };
    // A required key must be there with a value of the right type. An optional one may be missing
    // or null, but a wrong type in it is an error. Unknown keys are passed over. The date with an
    // offset is fine because 12:22:33+02:00 is the same moment as 10:22:33Z.
    const Case cases[] = {
        {"a minimal record", withField(""), true},
        {"attendees missing", replacing(R"(,"attendees":[])", ""), false},
        {"a required key holding null", replacing(R"("language":"en")", R"("language":null)"), false},
        {"a date with fractional seconds", replacing("10:22:33Z", "10:22:33.500Z"), false},
        {"a date without a time", replacing("2026-01-14T10:22:33Z", "2026-01-14"), false},
        {"a date with an offset", replacing("10:22:33Z", "12:22:33+02:00"), true},
        {"an id that is no UUID", replacing("0F1E2D3C-", "0F1E2D3X-"), false},
        {"an id in braces", replacing(R"("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")", R"("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")"), false},
        {"a duration as text", replacing(R"("durationSeconds":62)", R"("durationSeconds":"62")"), false},
        {"a count that is not whole", withField(R"("droppedChunks":2.5)"), false},
        {"a flag as a number", withField(R"("degradedToRaw":1)"), false},
        {"a segment without text", withField(R"("speakerSegments":[{"speakerId":"S1","start":0,"end":1}])"), false},
        {"a name that is not text", withField(R"("speakerNameMapping":{"S1":3})"), false},
        {"metadata with a bad date", withField(R"("sessionMetadata":{"startedAt":"yesterday"})"), false},
        {"unknown keys", withField(R"("futureField":{"a":[1,2]})"), true},
        {"nulls in optional keys", withField(R"("keyTerms":null,"format":null,"sessionMetadata":null)"), true},
        {"not a list", QByteArray(R"({"id":1})"), false},
        {"not JSON", QByteArray("[{"), false},
    };
    for (const Case& c : cases) {
        QString error;
        const auto decoded = MeetingsFile::decode(c.json, error);
        EXPECT_EQ(decoded.has_value(), c.readable) << c.name << ": " << error.toStdString();
        // Every refusal has to come with a reason in error, since an empty result alone doesn't
        // say what was wrong.
        if (!c.readable) {
            EXPECT_FALSE(error.isEmpty()) << c.name;
        }
    }
}

// decode() reads the written form straight from the bytes and hands anything else to the
// general reader; on every input both must give the same sessions, or the same reason.
TEST(MeetingsFileTest, TheFastReadingAgreesWithTheGeneralOne) {
    const QByteArray written = MeetingsFile::encode({full(), minimal()});
    QByteArray spaced = written;
    spaced.replace(",\"", ", \n\t\"").replace(":", " : ").replace("[{", "[ {\r\n");
    // No outcome is listed, because only agreement counts, for refused input as well. Some rows
    // sit just past a limit: 2147483648 is one more than a 32-bit int holds, and 1e400 is beyond
    // the largest double, about 1.8e308. In the byte rows, C3 28 is a two-byte start without its
    // second byte, and C0 AF spells a slash in two bytes instead of one.
    const struct {
        const char* name;
        QByteArray json;
    } cases[] = {
        {"as written", written},
        {"an empty list", "[]"},
        {"an empty list with white space", " [ ]\n"},
        {"white space everywhere", spaced},
        {"nulls in optional keys", withField(R"("keyTerms":null,"format":null,"sessionMetadata":null,"droppedChunks":null)")},
        {"escapes", withField(R"("failureReason":"a\u0000b\u001f\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")")},
        {"a lone surrogate escape", withField(R"("failureReason":"\ud83d x")")},
        {"a noncharacter", withField("\"failureReason\":\"\xef\xbf\xbf\"")},
        {"four-byte characters", withField("\"failureReason\":\"\xf0\x9f\x98\x80 \xc3\xa9\"")},
        {"a broken character", withField("\"failureReason\":\"\xc3\x28\"")},
        {"an overlong character", withField("\"failureReason\":\"\xc0\xaf\"")},
        {"a raw control character", withField("\"failureReason\":\"a\tb\"")},
        {"metadata, empty", withField(R"("sessionMetadata":{})")},
        {"metadata with a null date", withField(R"("sessionMetadata":{"startedAt":null,"formatID":"x"})")},
        {"names with escaped keys", withField(R"("speakerNameMapping":{"S\u0031":"Ana","S2":"B\"o"})")},
        {"a repeated name key", withField(R"("speakerNameMapping":{"S1":"Ana","S1":"Bo"})")},
        {"a repeated key", withField(R"("summary":"again")")},
        {"an unknown key", withField(R"("futureField":{"a":[1,2]})")},
        {"a negative zero", replacing(R"("durationSeconds":62)", R"("durationSeconds":-0.0)")},
        {"exponents and fractions", replacing(R"("durationSeconds":62)", R"("durationSeconds":6.25E+1)")},
        {"a huge integer", replacing(R"("durationSeconds":62)", R"("durationSeconds":123456789012345678901234567890)")},
        {"a number past double", replacing(R"("durationSeconds":62)", R"("durationSeconds":1e400)")},
        {"a leading zero", replacing(R"("durationSeconds":62)", R"("durationSeconds":062)")},
        {"a whole count written with an exponent", withField(R"("droppedChunks":2e0)")},
        {"a count past int", withField(R"("droppedChunks":2147483648)")},
        {"a flag as null and as text", withField(R"("degradedToRaw":null,"degradedReduce":"true")")},
        {"a segment with an extra key", withField(R"("speakerSegments":[{"speakerId":"S1","start":0,"end":1,"text":"t","x":1}])")},
        {"a segment without text", withField(R"("speakerSegments":[{"speakerId":"S1","start":0,"end":1}])")},
        {"a byte-order mark", "\xef\xbb\xbf" + written},
        {"something after the list", written + "x"},
        {"a trailing comma", written.left(written.size() - 1) + ",]"},
        {"cut short", written.left(written.size() / 2)},
        {"not a list", R"({"id":1})"},
    };
    for (const auto& c : cases) {
        // Two separate strings, so that neither reader can pass on the other's message; the
        // reasons must match word for word.
        QString fastError, generalError;
        const auto fast = MeetingsFile::decode(c.json, fastError);
        const auto general = MeetingsFile::decodeInGeneral(c.json, generalError);
        // Compares the optionals themselves: equal when both are empty, or when both hold equal
        // lists.
        EXPECT_EQ(fast, general) << c.name;
        EXPECT_EQ(fastError, generalError) << c.name;
    }
}

TEST(MeetingsFileTest, ReadingNormalisesWhatItWritesBack) {
    QString error;
    // A failed reading is recorded as a test failure and yields a default session, so the checks
    // that follow still run instead of reading from an empty optional.
    auto read = [&](const QByteArray& json) {
        const auto d = MeetingsFile::decode(json, error);
        EXPECT_TRUE(d) << error.toStdString();
        return d ? d->first() : Meeting{};
    };
    // A null is taken as an absent value, and so the key disappears when the session is written
    // again.
    const Meeting nullTerms = read(withField(R"("keyTerms":null)"));
    EXPECT_EQ(nullTerms.keyTerms, std::nullopt);
    EXPECT_FALSE(MeetingsFile::encode({nullTerms}).contains("keyTerms"));

    // Two other names are read as meeting and, as the check on the encoded bytes shows, are stored
    // under that name from then on. A name that isn't known, such as podcast, becomes clean
    // instead of failing the file.
    EXPECT_EQ(read(withField(R"("format":"lecture")")).format, Format::meeting);
    EXPECT_EQ(read(withField(R"("format":"doctorVisit")")).format, Format::meeting);
    EXPECT_TRUE(MeetingsFile::encode({read(withField(R"("format":"lecture")"))}).contains(R"("format":"meeting")"));
    EXPECT_EQ(read(withField(R"("format":"podcast")")).format, Format::clean);

    const Meeting segments = read(withField(R"("speakerSegments":[{"speakerId":"S1","start":1.5,"end":2,"text":"a"}])"));
    EXPECT_EQ(segments.speakerSegments, (QList<SpeakerSegment>{{QStringLiteral("S1"), 1.5f, 2.0f, QStringLiteral("a")}}));

    // Ids compare by value, so the case of the hex digits in the file makes no difference.
    EXPECT_EQ(read(replacing("0F1E2D3C-4B5A", "0f1e2d3c-4b5a")).id, minimal().id);
    // Two hours off 12:22:33 gives 10:22:33 UTC, the same instant.
    EXPECT_EQ(read(replacing("10:22:33Z", "12:22:33+02:00")).timestamp, minimal().timestamp);

    // An all-absent metadata block is never written.
    Meeting empty = minimal();
    empty.sessionMetadata = SessionMetadata{};
    EXPECT_FALSE(MeetingsFile::encode({empty}).contains("sessionMetadata"));
}

}  // namespace
}  // namespace mb
