#pragma once
// The application guide page.

#include <QWidget>

class AppGuide : public QWidget {
    Q_OBJECT
public:
    explicit AppGuide(QWidget *parent = nullptr);
    void activatePage();
};
