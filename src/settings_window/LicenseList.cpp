/*
 * Lists the licences of the models and libraries in use, one row each, and below them a card with
 * the full notice for one model. The rows come from the static table in entries(), and their
 * buttons open the entry's link through openLicenseURL(). The card stacks four labels, of which
 * the last holds the licence text read from the program's embedded resources. All of it is built
 * once, in the LicenseList constructor.
 */
#include "settings_window/LicenseList.h"

#include "settings_window/TextLinkButton.h"
#include "ui/BorderedCard.h"
#include "ui/ThemeLabel.h"

#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

// Outside the namespace: the resource's initialiser is a global function.
static void initSettingsWindowResources() { Q_INIT_RESOURCE(settings_window); }

namespace mb {

namespace {

// The card's surface and outline.
class LicenseCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeTokens::surface().in(this));
    }
};

QLabel* cardText(const QString& text, Qt::TextFormat format, const ThemeColor& color, const QFont& font, QWidget* parent) {
    // The label starts empty so that the format is set before the text arrives. Otherwise the
    // default format would first guess from the content whether it is rich text, and a plain
    // licence text has to appear character for character.
    auto* label = new ThemeLabel(QString(), color, font, parent);
    label->setTextFormat(format);
    label->setText(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Links inside the card are opened by the label itself and so do not pass through
    // openLicenseURL().
    label->setOpenExternalLinks(true);
    // A policy of its own would drop the height-for-width that the wrap set: the label
    // would keep the height its text has at its preferred width, and lose its last lines.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

}  // namespace

LicenseRow::LicenseRow(const LicenseEntry& entry, QWidget* parent)
    : QWidget(parent), entry_(entry),
      button_(new TextLinkButton(entry.license, ThemeTokens::systemFont(11, QFont::Normal), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* name = new ThemeLabel(entry.name, ThemeTokens::textSecondary(), ThemeTokens::systemFont(11, QFont::Medium), this);
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(button_);
    button_->setAccessibleTexts(tr("%1 license").arg(entry.name), tr("Opens %1 in browser").arg(entry.license));
    button_->setObjectName(QStringLiteral("licenseButton"));
    // The lambda keeps its own copy of the link, so a later click does not depend on the entry
    // passed to the constructor.
    connect(button_, &QAbstractButton::clicked, this, [url = entry.url] { LicenseList::openLicenseURL(url); });
}

// Gives the row one name as a group, so that the component and its licence are read together, for
// example "Qt 6, LGPL-3.0".
AccessibleFacts LicenseRow::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::Grouping, entry_.name + QStringLiteral(", ") + entry_.license);
}

// The table is built at the first call and shared afterwards, so the returned reference stays
// valid. Each entry gives name, licence and link in that order, and the rows appear in the order
// of the table.
const QList<LicenseEntry>& LicenseList::entries() {
    static const QList<LicenseEntry> list{
        {QStringLiteral("OpenAI Whisper models"), QStringLiteral("MIT License"),
         QStringLiteral("https://github.com/openai/whisper/blob/main/LICENSE")},
        {QStringLiteral("Parakeet TDT 0.6B v3 (NVIDIA)"), QStringLiteral("CC BY 4.0"),
         QStringLiteral("https://huggingface.co/nvidia/parakeet-tdt-0.6b-v3")},
        {QStringLiteral("Qt 6"), QStringLiteral("LGPL-3.0"), QStringLiteral("https://www.gnu.org/licenses/lgpl-3.0.html")},
        {QStringLiteral("Qwen3.5"), QStringLiteral("Apache 2.0"),
         QStringLiteral("https://huggingface.co/Qwen/Qwen3.5-4B/blob/main/LICENSE")},
        {QStringLiteral("TranslateGemma"), QStringLiteral("Gemma License"), QStringLiteral("https://ai.google.dev/gemma/terms")},
        {QStringLiteral("Nemotron 3 Diarization (NVIDIA)"), QStringLiteral("OpenMDW-1.1"),
         QStringLiteral("https://huggingface.co/nvidia/Nemotron-3-Diarization")},
        {QStringLiteral("OpenBLAS"), QStringLiteral("BSD 3-Clause"),
         QStringLiteral("https://github.com/OpenMathLib/OpenBLAS/blob/develop/LICENSE")},
        {QStringLiteral("ICU"), QStringLiteral("Unicode License"),
         QStringLiteral("https://github.com/unicode-org/icu/blob/main/LICENSE")},
    };
    return list;
}

QString LicenseList::cardHeading() { return tr("License text and notices for Nemotron 3 Diarization"); }

QString LicenseList::noticeMarkdown() {
    return QStringLiteral("Use of this model is governed by the "
                          "[OpenMDW License Agreement, version 1.1](https://openmdw.ai/license/1-1/).");
}

// The single line breaks inside the text are soft breaks in Markdown: they read as spaces, and the
// label wraps the paragraph to its own width.
QString LicenseList::attributionMarkdown() {
    return QStringLiteral(
        "The speaker-diarization model is NVIDIA's "
        "[Nemotron 3 Diarization](https://huggingface.co/nvidia/Nemotron-3-Diarization),\n"
        "downloaded as the file `Nemotron-3-Diarization.q8_0.gguf` that NVIDIA publishes in that\n"
        "repository. NVIDIA released the model under the OpenMDW License, version 1.1, which\n"
        "permits commercial use; the file is used as published, under the same licence.");
}

QString LicenseList::licenseText() {
    // The static variable makes the registration run once, at the first call and before the file
    // is opened. Resources linked in from a static library are not found without such an explicit
    // initialisation.
    static const bool loaded = (initSettingsWindowResources(), true);
    Q_UNUSED(loaded);
    QFile file(QStringLiteral(":/mb/settings_window/OpenMDW-1.1.txt"));
    // If the resource cannot be opened, the result is an empty string and the card's last label is
    // simply blank.
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// Strict parsing rejects malformed links instead of repairing them. A relative link such as
// "LICENSE.html" parses but has no scheme, so it is dropped as well, and so is an empty string. In
// these cases the click does nothing.
void LicenseList::openLicenseURL(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return;
    QDesktopServices::openUrl(url);
}

LicenseList::LicenseList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("licenseList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(8);
    for (const LicenseEntry& entry : entries()) {
        auto* row = new LicenseRow(entry, this);
        column->addWidget(row);
        // The row is owned by this widget as its parent; rows_ only keeps pointers, in the order
        // of the table.
        rows_ << row;
    }
    card_ = new LicenseCard(this);
    card_->setObjectName(QStringLiteral("licenseCard"));
    auto* texts = new QVBoxLayout(card_);
    texts->setContentsMargins(12, 12, 12, 12);
    texts->setSpacing(8);
    const QFont caption = ThemeTokens::fontCaption();
    // The order here is the order on the card: heading, notice, attribution, full text. The notice
    // and the attribution contain links and are parsed as Markdown, while the heading and the
    // licence text are plain, so that no character in them is taken for markup.
    cardTexts_ << cardText(cardHeading(), Qt::PlainText, ThemeTokens::textSecondary(),
                           ThemeTokens::systemFont(11, QFont::Medium), card_)
               << cardText(noticeMarkdown(), Qt::MarkdownText, ThemeTokens::textMuted(), caption, card_)
               << cardText(attributionMarkdown(), Qt::MarkdownText, ThemeTokens::textMuted(), caption, card_)
               << cardText(licenseText(), Qt::PlainText, ThemeTokens::textMuted(), caption, card_);
    for (QLabel* label : cardTexts_) texts->addWidget(label);
    borderedCard(card_, 6);
    column->addWidget(card_);
}

}  // namespace mb
