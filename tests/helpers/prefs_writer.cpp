// Writes preferences in an endless loop until it is killed; tst_preferences kills it at random moments
// and checks that the file is always whole. Every round stores its number and a payload derived from
// it in one change, so a file mixing two rounds is detectable. Prints each round once it is written.
//
// Usage: prefs_writer <preferences file>

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstdlib>

#include "core/async/Launch.h"
#include "core/platform/JsonPreferencesStore.h"

namespace {

QString payloadFor(qint64 round)
{
    return QString(int(round % 64) * 4096, QChar(u'a' + int(round % 26)));
}

QCoro::Task<void> writeForever(vu::JsonPreferencesStore *store)
{
    try {
        co_await store->load();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::exit(3);
    }
    qint64 round = store->getInt(QStringLiteral("round")).value_or(0);
    for (;;) {
        ++round;
        auto roundWritten = store->setInt(QStringLiteral("round"), round);
        auto payloadWritten = store->setString(QStringLiteral("payload"), payloadFor(round));
        co_await roundWritten;
        co_await payloadWritten;
        std::printf("%lld\n", round);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: prefs_writer <preferences file>\n");
        return 2;
    }
    vu::JsonPreferencesStore store(QString::fromLocal8Bit(argv[1]));
    vu::launch(writeForever(&store)); // never ends: the process is killed
    return app.exec();
}
