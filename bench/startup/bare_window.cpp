// The baseline: an empty Qt Widgets window of the client's size that says when it first painted.
#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {
class BareWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), QColor(0xF3, 0xF3, 0xF3));
        if (!_painted) {
            _painted = true;
            std::fprintf(stderr, "First frame painted\n");
            std::fflush(stderr);
        }
    }

private:
    bool _painted = false;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    BareWindow window;
    window.setWindowTitle(QStringLiteral("VovorUri"));
    window.setFixedSize(420, 730);
    window.show();
    return application.exec();
}
