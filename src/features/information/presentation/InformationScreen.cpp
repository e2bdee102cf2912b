/*
 * Builds the information screen as one scrolling column: a title, a fitted logo text, the version,
 * link buttons, a statement, a hidden language entry and the document rows separated by dividers.
 * Link URLs and handles come from InformationLinks, read from the application settings. Every tap
 * goes through `open`, which logs the URL and starts the opener without waiting for it. A refused
 * launch surfaces only as an exception thrown from that detached task. The column sits inside a
 * frameless scroll area, which in turn sits inside a DecorativeScaffold filling the widget.
 */
#include "features/information/presentation/InformationScreen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "core/async/Launch.h"
#include "core/errors/AppException.h"
#include "core/l10n/AppLocalizations.h"
#include "core/platform/UrlOpener.h"
#include "core/settings/AppSettings.h"
#include "ui/ActionButton.h"
#include "ui/AppTextStyles.h"
#include "ui/AppTheme.h"
#include "ui/DecorativeScaffold.h"
#include "ui/FittedText.h"
#include "ui/SvgIcon.h"

Q_LOGGING_CATEGORY(lcInformation, "vovoruri.information")

namespace vu {

namespace {

// The column keeps 20 pixels of margin on all four sides.
constexpr int kColumnMargin = 20;
// Each document row has this fixed height, whatever the label's text size.
constexpr int kDocumentRowHeight = 50;

// Hands the link over; the answer is not waited for by the screen, a refusal reaches the error sink.
QCoro::Task<void> openLink(std::shared_ptr<UrlOpener> opener, QString url)
{
    // The URL string is wrapped as is in a QUrl. A false answer from the opener becomes an
    // AppException naming the URL.
    if (!opener->openUrl(QUrl(url)))
        throw AppException(QStringLiteral("Could not launch %1").arg(url));
    co_return;
}

// A label whose own text is the tap target.
class LinkLabel : public QLabel
{
public:
    LinkLabel(const QString &text, std::function<void()> onTap, QWidget *parent)
        : QLabel(text, parent)
        , _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A tap needs the left button released inside the label's own rectangle, so a press
        // dragged off the label and released outside does nothing. An empty callback is ignored.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    std::function<void()> _onTap;
};

// Returns a centred, word-wrapping label carrying the given style and object name, owned by
// `parent`.
QLabel *centredText(const QString &text, const TextStyle &style, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    style.applyTo(label);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Each field is read from the settings key of the same name.
InformationLinks InformationLinks::fromSettings(const AppSettings &settings)
{
    InformationLinks links;
    links.channelUrl = settings.text(AppSettings::Keys::channelUrl);
    links.channelHandle = settings.text(AppSettings::Keys::channelHandle);
    links.supportBotUrl = settings.text(AppSettings::Keys::supportBotUrl);
    links.supportBotHandle = settings.text(AppSettings::Keys::supportBotHandle);
    links.webSiteUrl = settings.text(AppSettings::Keys::webSiteUrl);
    links.documentsSiteUrl = settings.text(AppSettings::Keys::documentsSiteUrl);
    links.salesBotPageUrl = settings.text(AppSettings::Keys::salesBotPageUrl);
    return links;
}

ActionButton *InformationIconButton::build(QWidget *parent) const
{
    // The row is created without a parent and handed to ActionButton::basic as its content.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (icon)
        layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto *text = new QLabel(label, row);
    text->setObjectName(QStringLiteral("ButtonLabel"));
    AppTextStyles::actionTextMedium().applyTo(text);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    return ActionButton::basic(row, action, std::nullopt, backgroundColor, parent);
}

const QList<InformationScreen::Document> &InformationScreen::documents()
{
    // The list is a function-local static, built once on first use and shared by every screen.
    // Each key's translation is shown as the label, and its path is appended to the documents site
    // URL.
    static const QList<Document> list = {
        {L10nEKeys::privacy, "/docs/app-privacy-policy.pdf"},
        {L10nEKeys::dataCollection, "/docs/app-data-collection.pdf"},
        {L10nEKeys::licences, "/docs/app-license.txt"},
        {L10nEKeys::rulesOfUse, "/docs/app-terms-of-service.pdf"},
    };
    return list;
}

InformationScreen::InformationScreen(InformationLinks links, std::shared_ptr<UrlOpener> opener, QString version, QWidget *parent)
    : QWidget(parent)
    , _links(std::move(links))
    , _opener(std::move(opener))
{
    setObjectName(QStringLiteral("InformationScreen"));
    const QColor telegramBlue = AppColors::color(AppColors::telegramBlue);

    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("InformationColumn"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(kColumnMargin, kColumnMargin, kColumnMargin, kColumnMargin);
    layout->setSpacing(0);

    layout->addWidget(centredText(vu::tr(L10nEKeys::information), AppTextStyles::inter(25, QFont::DemiBold, Qt::black),
                                  "InformationTitle", column));
    layout->addSpacing(10);
    auto *logo = new FittedText(QStringLiteral("VovorUri"), AppFonts::font(AppFonts::unbounded, 48, QFont::Black),
                                AppColors::color(AppColors::brandGreen), column);
    logo->setObjectName(QStringLiteral("InformationLogo"));
    layout->addWidget(logo);
    layout->addSpacing(10);
    layout->addWidget(centredText(vu::tr(L10nEKeys::version) + QLatin1Char(' ') + version,
                                  AppTextStyles::inter(16, QFont::DemiBold, Qt::black), "InformationVersion", column));
    layout->addSpacing(20);

    // A hidden button adds no spacing after it, so it leaves no gap in the column.
    auto addButton = [&](const char *name, InformationIconButton look, bool hidden) {
        ActionButton *button = look.build(column);
        button->setObjectName(QString::fromLatin1(name));
        if (hidden) {
            // Kept out of sight and out of reach: it neither shows nor takes taps.
            button->setVisible(false);
            button->setEnabled(false);
        }
        layout->addWidget(button);
        if (!hidden)
            layout->addSpacing(10);
    };
    addButton("HiddenSubscriptionButton",
              {telegramBlue, new SvgIcon(QStringLiteral(":/assets/icons/tg_logo.svg"), QSize(18, 15)),
               vu::tr(L10nEKeys::manageSubscription), [this] { open(_links.salesBotPageUrl); }},
              true);
    addButton("ChannelButton",
              {telegramBlue, new SvgIcon(QStringLiteral(":/assets/icons/tg_logo.svg"), QSize(18, 15)),
               QStringLiteral("Telegram: ") + _links.channelHandle, [this] { open(_links.channelUrl); }},
              false);
    addButton("SupportButton",
              {telegramBlue, new SvgIcon(QStringLiteral(":/assets/icons/tg_logo.svg"), QSize(18, 15)),
               vu::tr(L10nEKeys::support) + QStringLiteral(": ") + _links.supportBotHandle,
               [this] { open(_links.supportBotUrl); }},
              false);
    addButton("WebSiteButton",
              {std::nullopt, new SvgIcon(QStringLiteral(":/assets/icons/link.svg"), QSize(18, 18), Qt::white),
               _links.webSiteUrl, [this] { open(_links.webSiteUrl); }},
              false);
    layout->addSpacing(10);

    layout->addWidget(centredText(vu::tr(L10nEKeys::informationBodyText),
                                  AppTextStyles::inter(14, QFont::Normal, AppColors::color(AppColors::statementGrey)),
                                  "StatementText", column));
    layout->addSpacing(10);

    // The language follows the operating system; this entry stays hidden and does nothing.
    auto *language = new QWidget(column);
    language->setObjectName(QStringLiteral("LanguageEntry"));
    auto *languageRow = new QHBoxLayout(language);
    languageRow->setContentsMargins(0, 0, 0, 0);
    languageRow->setSpacing(10);
    languageRow->addWidget(new SvgIcon(QStringLiteral(":/assets/icons/translate.svg"), QSize(20, 20), Qt::black, language));
    // hasCurrent is tested first so `of()` is only reached when a current localization exists. The
    // label names the other language: English under "ru", Russian otherwise.
    const bool russian = AppLocalizations::hasCurrent() && AppLocalizations::of().localeName() == QLatin1String("ru");
    auto *languageLabel = new QLabel(russian ? QStringLiteral("English") : QStringLiteral("Русский"), language);
    languageLabel->setObjectName(QStringLiteral("LanguageLabel"));
    languageRow->addWidget(languageLabel);
    languageRow->addStretch();
    language->setVisible(false);
    language->setEnabled(false);
    layout->addWidget(language);

    const QList<Document> &docs = documents();
    // An index loop is used so that a divider goes only between rows: four documents give three
    // dividers.
    for (qsizetype i = 0; i < docs.size(); ++i) {
        const Document &document = docs[i];
        auto *row = new QWidget(column);
        row->setObjectName(QStringLiteral("DocumentRow_") + keyName(document.key));
        row->setFixedHeight(kDocumentRowHeight);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        // The path is appended directly to documentsSiteUrl, with no separator added. Each label's
        // callback captures its own URL by value.
        const QString url = _links.documentsSiteUrl + QString::fromLatin1(document.path);
        auto *label = new LinkLabel(vu::tr(document.key), [this, url] { open(url); }, row);
        label->setObjectName(QStringLiteral("DocumentLabel_") + keyName(document.key));
        AppTextStyles::inter(14, QFont::Normal, Qt::black).applyTo(label);
        rowLayout->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
        rowLayout->addStretch();
        layout->addWidget(row);
        if (i + 1 < docs.size()) {
            auto *divider = new QFrame(column);
            divider->setFixedHeight(1);
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, QColor::fromRgba(AppColors::divider));
            divider->setPalette(palette);
            layout->addWidget(divider);
        }
    }
    layout->addStretch();

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("InformationScroll"));
    // A resizable widget lets the column follow the viewport's width, so word-wrapped labels wrap
    // to the visible width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(column);
    // Background auto-fill is off for both the viewport and the column, so neither paints its own
    // background over what lies behind it.
    scroll->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);

    auto *scaffold = new DecorativeScaffold(nullptr, scroll, false, 3, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold);
}

void InformationScreen::open(const QString &url) const
{
    qCInfo(lcInformation).noquote() << "Opening" << url;
    // The task is launched and not awaited, so the screen never waits for the link to open.
    launch(openLink(_opener, url));
}

} // namespace vu
