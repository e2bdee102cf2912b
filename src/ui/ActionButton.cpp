/*
 * A rounded, clickable row that holds a child widget and, optionally, a chevron, and is filled
 * with a colour that fades between states. The four factories only fill an ActionButtonOptions and
 * call the constructor, which sets the height rule, the fade and the content. setContent rebuilds
 * the row. Every press, release, move and key event, and every background change, calls syncFill,
 * which fades _fill toward targetFillColor. paintEvent draws _fill and, for a negative button with
 * no background, a green outline.
 */
#include "ui/ActionButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/AppTheme.h"
#include "ui/SvgIcon.h"
#include "ui/UiTimings.h"

namespace vu {

namespace {
constexpr int kHorizontalPadding = 16;
const QString kChevron = QStringLiteral(":/assets/icons/chevron_right.svg");
} // namespace

QWidget *styledLabel(const QString &text, const TextStyle &style, Qt::Alignment alignment, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    style.applyTo(label);
    label->setAlignment(alignment);
    return label;
}

ActionButton::ActionButton(ActionButtonOptions options, QWidget *parent)
    : QAbstractButton(parent)
    , _row(new QHBoxLayout(this))
    , _onPressed(std::move(options.onPressed))
    , _isNegative(options.isNegative)
    , _padding(options.padding)
    , _backgroundColor(options.backgroundColor)
    , _fillAnimation(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    _row->setSpacing(0);
    // With padding, the height follows the content. Without it, the sides get 16 and the height is
    // fixed to kStandardHeight, which sizeHint and the Fixed vertical policy repeat.
    _row->setContentsMargins(_padding.value_or(QMargins(kHorizontalPadding, 0, kHorizontalPadding, 0)));
    if (!_padding)
        setFixedHeight(kStandardHeight);
    setSizePolicy(QSizePolicy::Expanding, _padding ? QSizePolicy::Preferred : QSizePolicy::Fixed);

    // A duration of zero or less makes syncFill set the colour at once instead of fading.
    _fillAnimation->setDuration(int(UiTimings::current().buttonColourChange.count()));
    connect(_fillAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _fill = value.value<QColor>();
        update();
    });
    // Set directly: the first colour is shown without a fade.
    _fill = targetFillColor();

    // onPressed may be empty, so a click on such a button does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onPressed)
            _onPressed();
    });
    setContent(options.child, options.showArrow, options.arrowSize);
}

ActionButton *ActionButton::text(std::function<void()> onPressed, const QString &text, TextButtonOptions options, QWidget *parent)
{
    QWidget *label;
    // With an arrow, the label keeps its natural width and setContent centres it with the arrow.
    // Without one, it is made Expanding so that setContent gives it the whole row and textAlign
    // places the text.
    if (options.showArrow) {
        label = styledLabel(text, options.textStyle.value_or(AppTextStyles::body()), options.textAlign);
    } else {
        label = styledLabel(text, AppTextStyles::actionTextMedium(), options.textAlign);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    ActionButtonOptions plain;
    plain.child = label;
    plain.onPressed = std::move(onPressed);
    plain.showArrow = options.showArrow;
    plain.arrowSize = options.arrowSize;
    return new ActionButton(std::move(plain), parent);
}

ActionButton *ActionButton::negativeText(std::function<void()> onPressed, const QString &text, QWidget *parent)
{
    ActionButtonOptions plain;
    plain.child = styledLabel(text, AppTextStyles::actionTextMediumNegative());
    plain.onPressed = std::move(onPressed);
    plain.isNegative = true;
    return new ActionButton(std::move(plain), parent);
}

ActionButton *ActionButton::basic(QWidget *child, std::function<void()> onPressed, std::optional<QMargins> padding,
                                  std::optional<QColor> backgroundColor, QWidget *parent)
{
    ActionButtonOptions plain;
    plain.child = child;
    plain.onPressed = std::move(onPressed);
    plain.padding = padding;
    plain.backgroundColor = backgroundColor;
    return new ActionButton(std::move(plain), parent);
}

ActionButton *ActionButton::negative(QWidget *child, std::function<void()> onPressed, QWidget *parent)
{
    ActionButtonOptions plain;
    plain.child = child;
    plain.onPressed = std::move(onPressed);
    plain.isNegative = true;
    return new ActionButton(std::move(plain), parent);
}

void ActionButton::setContent(QWidget *child, bool showArrow, int arrowSize)
{
    // Old widgets, the previous arrow included, are freed through deleteLater, not at once.
    while (QLayoutItem *item = _row->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    _child = child;
    _arrow = nullptr;
    // Mouse events pass through the child so presses reach the button and change its fill.
    if (child)
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Layout: stretch, child, a gap as wide as the arrow, arrow, stretch, so the pair sits
    // centred. The chevron is black on negative buttons and white otherwise.
    if (showArrow) {
        _arrow = new SvgIcon(kChevron, QSize(arrowSize, arrowSize), _isNegative ? QColor(Qt::black) : QColor(Qt::white), this);
        _row->addStretch();
        if (child)
            _row->addWidget(child);
        _row->addSpacing(arrowSize);
        _row->addWidget(_arrow, 0, Qt::AlignVCenter);
        _row->addStretch();
    } else if (child && child->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) {
        _row->addWidget(child, 1);
    } else {
        _row->addStretch();
        if (child)
            _row->addWidget(child);
        _row->addStretch();
    }
    updateGeometry();
}

void ActionButton::setBackgroundColor(std::optional<QColor> color)
{
    _backgroundColor = color;
    syncFill();
}

// An explicit background wins and ignores pressing; a negative button is otherwise see-through;
// otherwise isDown() chooses pressed or brand green.
QColor ActionButton::targetFillColor() const
{
    if (_backgroundColor)
        return *_backgroundColor;
    if (_isNegative)
        return Qt::transparent;
    return AppColors::color(isDown() ? AppColors::pressedGreen : AppColors::brandGreen);
}

void ActionButton::syncFill()
{
    const QColor target = targetFillColor();
    // A fade already heading to the target goes on. Otherwise it stops, and the new fade starts
    // from the part-way _fill, so a quick press and release turns back with no jump.
    if (_fillAnimation->state() == QAbstractAnimation::Running) {
        if (_fillAnimation->endValue().value<QColor>() == target)
            return;
        _fillAnimation->stop();
    }
    if (target == _fill)
        return;
    if (_fillAnimation->duration() <= 0) {
        _fill = target;
        update();
        return;
    }
    _fillAnimation->setStartValue(_fill);
    _fillAnimation->setEndValue(target);
    _fillAnimation->start();
}

QSize ActionButton::sizeHint() const
{
    QSize hint = _row->sizeHint();
    if (!_padding)
        hint.setHeight(kStandardHeight);
    return hint;
}

void ActionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it is not clipped at the
    // widget's edges.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, kRadius, kRadius);
    painter.fillPath(shape, _fill);
    // Only a negative button with no background gets the outline, since its fill is transparent.
    if (_isNegative && !_backgroundColor) {
        painter.setPen(QPen(AppColors::color(AppColors::brandGreen), 1));
        painter.drawPath(shape);
    }
}

void ActionButton::mousePressEvent(QMouseEvent *event)
{
    // The base handler runs first so that isDown() shows the new state before syncFill reads it; a
    // drag out of the button clears it in mouseMoveEvent.
    QAbstractButton::mousePressEvent(event);
    syncFill();
}

void ActionButton::mouseReleaseEvent(QMouseEvent *event)
{
    QAbstractButton::mouseReleaseEvent(event);
    syncFill();
}

void ActionButton::mouseMoveEvent(QMouseEvent *event)
{
    QAbstractButton::mouseMoveEvent(event);
    syncFill();
}

void ActionButton::keyPressEvent(QKeyEvent *event)
{
    QAbstractButton::keyPressEvent(event);
    syncFill();
}

void ActionButton::keyReleaseEvent(QKeyEvent *event)
{
    QAbstractButton::keyReleaseEvent(event);
    syncFill();
}

} // namespace vu
