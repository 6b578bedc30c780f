#pragma once

#include <QWidget>

// The options window: the three looks of the player window and its border.
class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(QWidget *parent = nullptr);
};
