/*
 * Tests the AppFeatureBloc state container with a small counter feature. Events queued by addNew
 * are handled on a later turn of the event loop by the handlers registered through on<>(), and
 * each handler emits new states through its Emitter. Listeners and stateChanged see only states
 * that differ. Further tests cover concurrent handlers, closing or destroying a container while a
 * handler waits, errors reaching the ErrorSink, the state's exception queue, construction only
 * through create<T>(), and the ActionButtonBloc attached when initBlocButtons runs.
 */
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include "core/async/ErrorSink.h"
#include "core/state/AppFeature.h"
#include "core/state/action_button/ActionButtonBloc.h"
#include "support/TestAsync.h"

using namespace vu;
using namespace std::chrono_literals;

namespace {

// Common base for the counter's events, so one bloc type takes all four event kinds.
struct CounterEvent : AppFeatureEvent
{
};
struct Increment : CounterEvent
{
};
// Waits on a timer before it emits, so a later event can overtake it.
struct SlowIncrement : CounterEvent
{
    explicit SlowIncrement(int ms)
        : delay(ms)
    {
    }
    // Milliseconds the handler waits before emitting.
    int delay;
};
struct EmitSame : CounterEvent
{
};
struct Fail : CounterEvent
{
};

// Counter snapshot; the handlers build a new instance for each change instead of altering value.
struct CounterState : AppFeatureState
{
    explicit CounterState(int v)
        : value(v)
    {
    }
    int value;
};

class CounterBloc : public AppFeatureBloc<CounterEvent, CounterState>
{
protected:
    // Protected, so only create<CounterBloc>() can build it; handlers are registered here, before
    // create calls initBlocButtons.
    CounterBloc()
        : AppFeatureBloc(std::make_shared<CounterState>(0))
    {
        on<Increment>(&CounterBloc::_onIncrement);
        on<SlowIncrement>(&CounterBloc::_onSlowIncrement);
        on<EmitSame>(&CounterBloc::_onEmitSame);
        on<Fail>(&CounterBloc::_onFail);
    }

public:
    // Run by create after construction; copying handlersRegistered lets a test see the call came
    // on a built object.
    void initBlocButtons() override
    {
        buttonsInitialisedAfterHandlers = handlersRegistered;
        // dispatchTo<Increment>(this) lets the button add Increment events to this bloc.
        incrementButton = std::make_shared<ActionButtonBloc<Increment>>(dispatchTo<Increment>(this));
    }

    QStringList log;
    bool handlersRegistered = true;
    bool buttonsInitialisedAfterHandlers = false;
    std::shared_ptr<ActionButtonBloc<Increment>> incrementButton;

private:
    QCoro::Task<void> _onIncrement(std::shared_ptr<Increment>, Emitter emitter)
    {
        log << QStringLiteral("increment");
        // Reads the state at the moment of handling and emits value + 1, so 0 becomes 1.
        emitter(std::make_shared<CounterState>(emitter.state()->value + 1));
        co_return;
    }

    QCoro::Task<void> _onSlowIncrement(std::shared_ptr<SlowIncrement> event, Emitter emitter)
    {
        // Taken before the await so that, on resuming, the handler can tell whether the container
        // was closed or destroyed in the meantime.
        const LifetimeGuard open = emitter.guard();
        log << QStringLiteral("slow start");
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(event->delay);
        // Suspends the coroutine until the timer fires; other events are handled in between.
        co_await timer;
        // Closed or destroyed while waiting: return without logging or emitting.
        if (!open)
            co_return;
        log << QStringLiteral("slow end");
        // Adds 10 to the state as it is now, so an Increment handled during the wait is kept: 0 →
        // 1 → 11.
        emitter(std::make_shared<CounterState>(emitter.state()->value + 10));
    }

    QCoro::Task<void> _onEmitSame(std::shared_ptr<EmitSame>, Emitter emitter)
    {
        // Emits the very same state object, which the bloc must not report as a change.
        emitter(emitter.state());
        co_return;
    }

    QCoro::Task<void> _onFail(std::shared_ptr<Fail>, Emitter)
    {
        throw AppException(QStringLiteral("handler failed"));
        // Keeps the function a coroutine, so the throw above is carried by the task rather than
        // thrown from the call.
        co_return;
    }
};

// A container that anyone could construct, and so construct without its buttons.
class OpenBloc : public AppFeatureBloc<CounterEvent, CounterState>
{
public:
    OpenBloc()
        : AppFeatureBloc(std::make_shared<CounterState>(0))
    {
    }
};

// A requires expression turns create's refusal into a false value instead of a compile error.
template<typename T>
concept MadeByCreate = requires { AppFeatureBloc<CounterEvent, CounterState>::create<T>(); };

} // namespace

class TestState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eventsAreDeliveredLaterOnTheLoop()
    {
        const auto owned = CounterBloc::create<CounterBloc>();
        CounterBloc &bloc = *owned;
        QList<int> seen;
        bloc.listen(nullptr, [&](const auto &state) { seen << state->value; });
        bloc.addNew<Increment>();
        // Not within add itself.
        QCOMPARE(bloc.state()->value, 0);
        QVERIFY(seen.isEmpty());
        // The queued handler runs only while QTRY spins the loop.
        QTRY_COMPARE(bloc.state()->value, 1);
        QCOMPARE(seen, QList<int>({1}));
    }

    // SlowIncrement(60) starts and waits, Increment emits 1 meanwhile, and the slow handler then
    // emits 1 + 10 = 11.
    void handlersRunConcurrently()
    {
        const auto owned = CounterBloc::create<CounterBloc>();
        CounterBloc &bloc = *owned;
        QList<int> seen;
        bloc.listen(nullptr, [&](const auto &state) { seen << state->value; });
        bloc.addNew<SlowIncrement>(60);
        bloc.addNew<Increment>();
        // The fast handler does not wait for the slow one.
        QTRY_COMPARE(seen, QList<int>({1}));
        // The log shows the slow handler had begun before the fast one ran.
        QCOMPARE(bloc.log, QStringList({"slow start", "increment"}));
        QTRY_COMPARE(seen, QList<int>({1, 11}));
    }

    // EmitSame causes no listener call and no stateChanged; only Increment's new state counts, so
    // both counters end at 1.
    void reEmittingTheCurrentStateIsIgnored()
    {
        const auto owned = CounterBloc::create<CounterBloc>();
        CounterBloc &bloc = *owned;
        QSignalSpy changed(&bloc, &BlocBase::stateChanged);
        int calls = 0;
        bloc.listen(nullptr, [&](const auto &) { ++calls; });
        const auto before = bloc.state();
        bloc.addNew<EmitSame>();
        bloc.addNew<Increment>();
        QTRY_COMPARE(calls, 1);
        test::spin(20ms);
        QCOMPARE(calls, 1);
        QCOMPARE(changed.count(), 1);
        QVERIFY(bloc.state() != before);
    }

    // close() comes while SlowIncrement waits on its timer; afterwards addNew throws
    // BlocClosedException.
    void closedContainerRefusesEventsAndIgnoresEmits()
    {
        const auto owned = CounterBloc::create<CounterBloc>();
        CounterBloc &bloc = *owned;
        int calls = 0;
        bloc.listen(nullptr, [&](const auto &) { ++calls; });
        bloc.addNew<SlowIncrement>(30);
        QTRY_COMPARE(bloc.log, QStringList({"slow start"}));
        bloc.close();
        QVERIFY(bloc.isClosed());
        QVERIFY_THROWS_EXCEPTION(BlocClosedException, bloc.addNew<Increment>());
        // The handler still running finishes without emitting.
        test::spin(80ms);
        QCOMPARE(bloc.state()->value, 0);
        QCOMPARE(calls, 0);
    }

    // The bloc is destroyed while SlowIncrement waits; the test passes if the resumed handler does
    // no harm.
    void destroyedContainerLeavesRunningHandlersHarmless()
    {
        auto bloc = CounterBloc::create<CounterBloc>();
        bloc->addNew<SlowIncrement>(20);
        bloc->addNew<Increment>();
        QTRY_COMPARE(bloc->state()->value, 1);
        bloc.reset();
        test::spin(60ms); // the slow handler resumes, sees the closed container and stops
    }

    void aFailingHandlerReachesTheErrorSink()
    {
        QList<CapturedError> reported;
        // The handler captures a local list by reference, so it is cleared before the test
        // returns.
        ErrorSink::setHandler([&reported](CapturedError error) -> QCoro::Task<void> {
            reported.append(error);
            co_return;
        });
        const auto owned = CounterBloc::create<CounterBloc>();
        CounterBloc &bloc = *owned;
        bloc.addNew<Fail>();
        QTRY_COMPARE(reported.size(), 1);
        QCOMPARE(reported.first().value, QStringLiteral("handler failed"));
        ErrorSink::setHandler({});
    }

    // exception() hands out the oldest entry and removes it; on an empty queue it throws
    // AppException.
    void exceptionQueueHandsOutEachErrorOnce()
    {
        CounterState state(0);
        QVERIFY(!state.hasExceptions());
        state.addException({QStringLiteral("vpnError"), QStringLiteral("first")});
        state.addException({QStringLiteral("authorizationError"), QStringLiteral("second")});
        const AppFeatureException first = state.exception();
        QCOMPARE(first.title(), QStringLiteral("vpnError"));
        QCOMPARE(first.message(), QStringLiteral("first"));
        QCOMPARE(state.exceptions().size(), 1);
        QCOMPARE(state.exception().message(), QStringLiteral("second"));
        QVERIFY(!state.hasExceptions());
        QVERIFY_THROWS_EXCEPTION(AppException, state.exception());
    }

    // initBlocButtons() cannot be skipped: a container is made through create<T>() or not at all.
    void containersAreMadeOnlyThroughCreate()
    {
        QVERIFY(!std::is_default_constructible_v<CounterBloc>);
        QVERIFY((!std::is_constructible_v<AppFeatureBloc<CounterEvent, CounterState>, std::shared_ptr<CounterState>>));
        QVERIFY(MadeByCreate<CounterBloc>);
        QVERIFY(!MadeByCreate<OpenBloc>); // refused: it could be made without create()
    }

    // create has run initBlocButtons, so the button exists and the flag is set.
    void buttonsAreInitialisedAsTheLastConstructionStep()
    {
        auto bloc = CounterBloc::create<CounterBloc>();
        QVERIFY(bloc->incrementButton);
        QVERIFY(bloc->buttonsInitialisedAfterHandlers);
    }

    // The first press dispatches and leaves the button Loading; the second, made while Loading, is
    // dropped, so the value stays 1 until reset() returns the button to Ready and a third press
    // makes it 2.
    void buttonIgnoresPressesWhileLoadingUntilReset()
    {
        auto bloc = CounterBloc::create<CounterBloc>();
        auto button = bloc->incrementButton;
        QCOMPARE(button->state(), ActionButtonReady::instance());
        button->callEvent(std::make_shared<Increment>());
        button->callEvent(std::make_shared<Increment>());
        QTRY_COMPARE(bloc->state()->value, 1);
        test::spin(20ms);
        QCOMPARE(bloc->state()->value, 1); // the second press was ignored
        // Handling the event does not bring the button back to Ready by itself.
        QCOMPARE(button->state(), ActionButtonLoading::instance());

        button->reset();
        QTRY_COMPARE(button->state(), ActionButtonReady::instance());
        button->callEvent(std::make_shared<Increment>());
        QTRY_COMPARE(bloc->state()->value, 2);
    }

    void buttonIsDeclinedWhenTheFeatureIsClosed()
    {
        auto bloc = CounterBloc::create<CounterBloc>();
        auto button = bloc->incrementButton;
        bloc->close();
        button->callEvent(std::make_shared<Increment>());
        QTRY_COMPARE(button->state(), ActionButtonDeclined::instance());
        // A declined button still takes a press (declined again), and reset brings it back.
        button->reset();
        QTRY_COMPARE(button->state(), ActionButtonReady::instance());
        // The button, held in its own pointer, outlives the bloc, and a press on it is still
        // Declined rather than a throw.
        bloc.reset();
        button->callEvent(std::make_shared<Increment>());
        QTRY_COMPARE(button->state(), ActionButtonDeclined::instance());
    }

    // Once the button is closed, reset() neither throws nor changes its Loading state, while
    // callEvent throws BlocClosedException.
    void resetOfAClosedButtonIsHarmless()
    {
        auto bloc = CounterBloc::create<CounterBloc>();
        auto button = bloc->incrementButton;
        button->callEvent(std::make_shared<Increment>());
        QTRY_COMPARE(button->state(), ActionButtonLoading::instance());
        button->close();
        button->reset(); // the feature finishing after its button went: no throw, no state
        test::spin(20ms);
        QCOMPARE(button->state(), ActionButtonLoading::instance());
        QVERIFY_THROWS_EXCEPTION(BlocClosedException, button->callEvent(std::make_shared<Increment>()));
    }
};

QTEST_GUILESS_MAIN(TestState)
#include "tst_state.moc"
