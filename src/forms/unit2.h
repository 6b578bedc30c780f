#pragma once

#include "ui_unit2.h"

#include <QWidget>

// The about window: logo, name and version. Closing it only hides it.
class TForm2 : public QWidget, public Ui::TForm2 {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    void Button1Click();
};
