#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "core/async/Launch.h"
#include "core/l10n/AppLocalizations.h"
#include "core/state/AppFeature.h"
#include "ui/FloatingErrorDialog.h"

namespace vu {

// The screen side of a feature container. For every new state: the first queued error (taken off the
// state, so never shown twice) goes to the error dialog without waiting for it, then the feature's own
// listener runs; the builder redraws for every state, starting with the current one.
template<typename B>
class AppFeatureBlocConsumer : public QObject
{
public:
    using StatePtr = typename B::StatePtr;
    using Callback = std::function<void(const StatePtr &)>;

    AppFeatureBlocConsumer(QWidget *host, B *bloc, Callback builder, Callback listener = {})
        : QObject(host)
        , _host(host)
        , _bloc(bloc)
        , _builder(std::move(builder))
        , _listener(std::move(listener))
    {
        if (_builder)
            _builder(bloc->state());
        _listenerId = bloc->listen(this, [this](const StatePtr &state) { onState(state); });
    }

    ~AppFeatureBlocConsumer() override
    {
        if (_bloc)
            _bloc->removeListener(_listenerId);
    }

private:
    void onState(const StatePtr &state)
    {
        if (state->hasExceptions()) {
            const AppFeatureException shown = state->exception();
            launch(showFloatingErrorDialog(_host, vu::tr(shown.title()), vu::tr(shown.message())));
        }
        if (_listener)
            _listener(state);
        if (_builder)
            _builder(state);
    }

    QPointer<QWidget> _host;
    QPointer<B> _bloc;
    Callback _builder;
    Callback _listener;
    int _listenerId = 0;
};

} // namespace vu
