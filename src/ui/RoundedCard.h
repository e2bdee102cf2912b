#pragma once

#include <QColor>
#include <QWidget>

namespace vu {

// A filled card with rounded corners (white, radius 20 unless told otherwise); its children lie on it.
class RoundedCard : public QWidget
{
    Q_OBJECT
public:
    explicit RoundedCard(QWidget *parent = nullptr, qreal radius = 20, QColor fill = Qt::white);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _radius;
    QColor _fill;
};

} // namespace vu
