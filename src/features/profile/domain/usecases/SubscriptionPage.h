#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "features/profile/domain/SubscriptionLinks.h"

namespace vu {

class UrlOpener;
class VovorUriService;

// Opens the page where the subscription is bought or managed: the web cabinet for a session that
// signed in with an e-mail, the sales bot for any other (a Telegram sign-in, or no stored session).
// The opener's answer is only logged: a link the system would not open changes nothing on the screen.
// An unreadable stored session counts as none (the sales bot); fails only when the opener itself throws.
QCoro::Task<void> openSubscriptionPage(
    std::shared_ptr<VovorUriService> service, SubscriptionLinks links, std::shared_ptr<UrlOpener> opener);

} // namespace vu
