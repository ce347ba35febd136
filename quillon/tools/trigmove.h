#pragma once
// The jog dialog: showing it switches the drive's jog mode on, hiding it off.

#include <QDialog>

class TrigMove : public QDialog {
    Q_OBJECT
public:
    explicit TrigMove(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void sendJogMode(bool on);
};
