/*
 * Builds each button state once and returns that same shared object, so pointer comparison, as in
 * isLoading and Bloc's same-state check, tells the states apart.
 */
#include "core/state/action_button/ActionButtonBloc.h"

namespace vu {

std::shared_ptr<const ActionButtonState> ActionButtonReady::instance()
{
    // Initialised once, on the first call, even with concurrent callers.
    static const auto state = std::make_shared<const ActionButtonReady>();
    return state;
}

std::shared_ptr<const ActionButtonState> ActionButtonLoading::instance()
{
    static const auto state = std::make_shared<const ActionButtonLoading>();
    return state;
}

std::shared_ptr<const ActionButtonState> ActionButtonDeclined::instance()
{
    static const auto state = std::make_shared<const ActionButtonDeclined>();
    return state;
}

} // namespace vu
