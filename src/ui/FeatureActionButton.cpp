/*
 * Base of the feature buttons: each click is forwarded to the subclass's tapped(), and showLook
 * rebuilds the button's background and content for the Ready, Loading or Declined look.
 */
#include "ui/FeatureActionButton.h"

#include <QHBoxLayout>

#include "ui/AppTheme.h"
#include "ui/LoadingIndicators.h"
#include "ui/SvgIcon.h"

namespace vu {

FeatureActionButtonBase::FeatureActionButtonBase(QString label, QWidget *parent)
    : ActionButton(ActionButtonOptions {}, parent)
    , _label(std::move(label))
{
    connect(this, &QAbstractButton::clicked, this, [this] { tapped(); });
}

void FeatureActionButtonBase::showLook(Look look)
{
    // A repeat of the current look is skipped only when child() is non-null, so the first call
    // with the default Declined look still sets content.
    if (look == _look && child())
        return;
    _look = look;
    switch (look) {
    case Look::Ready:
        setBackgroundColor(std::nullopt);
        setContent(styledLabel(_label, AppTextStyles::actionTextMedium()), true, 10);
        break;
    case Look::Loading: {
        setBackgroundColor(AppColors::color(AppColors::loadingGreen));
        // Loading shows a white three-ball indicator to the left of the same label, 8 px apart, on
        // the loading green.
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(new ThreeBounceIndicator(Qt::white), 0, Qt::AlignVCenter);
        layout->addWidget(styledLabel(_label, AppTextStyles::actionTextMedium()));
        setContent(row, false, 10);
        break;
    }
    case Look::Declined:
        setBackgroundColor(std::nullopt);
        // Declined shows no content on the default background.
        setContent(nullptr, false, 10);
        break;
    }
}

} // namespace vu
