#pragma once

#include <chrono>

namespace vu {

// Every fixed duration of the user interface, in one place. Production uses the values below; tests
// install short ones before they build widgets.
struct UiTimings
{
    using ms = std::chrono::milliseconds;

    ms buttonColourChange {150};
    ms errorDialogSlide {200};
    ms loadingDotsStep {100};
    ms scrollingTextCycle {5000};
    ms loadingIndicatorCycle {1400};
    ms ballSpinFadeCycle {1000};
    // Page transitions: the standard fade-and-rise, the sign-in choice fade and the tab pages.
    ms standardTransition {300};
    ms loginFadeIn {500};
    ms loginFadeOut {300};
    ms tabTransition {300};
    // The start screen: the network retry of its flow, the hold before the VPN screen, and its animations.
    ms firstScreenNetworkRetry {2000};
    ms firstScreenAuthorisedHold {1000};
    ms firstScreenLogoFadeIn {1500};
    ms firstScreenIllustrationRise {500};
    ms firstScreenLoadingDelay {200};
    ms firstScreenLoadingFadeIn {500};
    ms firstScreenActionDelay {1000};
    ms firstScreenActionFade {500};
    // The VPN screen: its status poll, the logo's fade, the two illustrations' slides, the fly-out and one
    // turn of the connected illustration's float.
    ms vpnStatusPoll {1000};
    ms vpnLogoFadeIn {500};
    ms vpnIdleSlide {1200};
    ms vpnConnectedSlide {1200};
    ms vpnFlyOut {800};
    ms vpnFloatTurn {3000};
    // Sign-in: the resend countdown's tick (60 of them, then one more enables the button), the e-mail
    // form's scroll to its end, and the illustration sliding in.
    ms resendCountdownTick {1000};
    ms signInFormScroll {200};
    ms signInIllustrationSlide {700};

    static UiTimings production() { return {}; }
    static const UiTimings &current();
    static void setCurrent(const UiTimings &timings);
};

} // namespace vu
