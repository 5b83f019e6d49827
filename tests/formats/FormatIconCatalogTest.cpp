#include "formats/FormatIconCatalog.h"
#include "core/OutputFormat.h"
#include "ui/SymbolIcons.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace mb;

TEST(FormatIconCatalog, LabelsOfCatalogueAndOtherNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"waveform", "Waveform"},
        {"message", "Speech bubble"},
        {"person.3", "Group of people"},
        {"doc.text", "Document"},
        {"bolt", "Lightning bolt"},
        {"arrow.up.doc", "arrow up doc"},  // two dots, outside the catalogue
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [symbol, label] : cases)
        EXPECT_EQ(FormatIconCatalog::label(QLatin1String(symbol)), QString::fromUtf8(label)) << symbol;
    EXPECT_EQ(FormatIconCatalog::entries().size(), 15);
    EXPECT_EQ(FormatIconCatalog::entries().front(), QStringLiteral("waveform"));
    EXPECT_EQ(FormatIconCatalog::entries().back(), QStringLiteral("bolt"));
}

// Every symbol a format can carry is drawn from the one table; a stored name it does not
// know draws the fallback instead of being looked up anywhere.
TEST(FormatIconCatalog, EverySymbolHasAnIconAndUnknownNamesFallBack) {
    QStringList symbols = FormatIconCatalog::entries();
    for (const OutputFormat& f : OutputFormat::builtIns()) symbols << f.symbolName;
    for (const QString& symbol : symbols) {
        EXPECT_EQ(SymbolIcons::drawableSymbol(symbol), symbol);
        EXPECT_FALSE(SymbolIcons::icon(symbol).isNull()) << symbol.toStdString();
    }
    const QString fallback = SymbolIcons::drawableSymbol(QStringLiteral("../../etc/passwd"));
    EXPECT_NE(fallback, QStringLiteral("../../etc/passwd"));
    EXPECT_EQ(SymbolIcons::drawableSymbol(QStringLiteral("document-open")), fallback);
    EXPECT_FALSE(SymbolIcons::icon(fallback).isNull());
}
