#pragma once

#include <QImage>
#include <QWidget>

class QVariantAnimation;

namespace vu {

// What lies behind the sign-in screens: the astronaut at his laptop, sliding in from the right over his
// own width after the first frame, and over him the background colour, opaque at the bottom and gone from 40 % of the height
// up, so that he fades into the background towards the form. The e-mail screen shows him during the
// e-mail step only.
class AuthorisationScreenDecorationLayout : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kIllustrationSize = 300;
    static constexpr int kIllustrationTop = 180;

    explicit AuthorisationScreenDecorationLayout(QWidget *parent = nullptr);

    void setIllustrationShown(bool shown);
    bool isIllustrationShown() const { return _illustrationShown; }
    // How far the illustration still is from its place, to the right (its own width before the slide).
    qreal illustrationOffset() const;
    // Where the illustration rests.
    QRectF illustrationRect() const;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QImage _illustration;
    QVariantAnimation *_slide;
    bool _illustrationShown = true;
    bool _started = false;
};

} // namespace vu
