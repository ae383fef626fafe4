#pragma once

#include "phoneport.h"
#include "scripts.h"

#include <QMainWindow>

#include <memory>
#include <optional>

class Form2;
class LinkLabel;
class Picture;
class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

// The main window: pick the port and the action, press PROCESS, power the phone on.
// It owns the serial port and shows a script's progress.
class Vodrell : public QMainWindow, public ProgressSink {
    Q_OBJECT
public:
    explicit Vodrell(const PortDevices& devices, QWidget* parent = nullptr);
    ~Vodrell() override;

    // Client-area heights: at rest the status row is out of view, during a run it shows.
    static constexpr int RestingClientHeight = 95;
    static constexpr int RunningClientHeight = 113;
    static constexpr int ClientWidth = 304;

    // The controls, under the names the handlers below go by.
    QFrame* Line1;
    QCheckBox* Check1;
    QCheckBox* Check2;
    Picture* Image1;
    Picture* Image2;
    Picture* Image3;
    QGroupBox* Frame1;
    QRadioButton* Option1;
    QRadioButton* Option2;
    QPushButton* Command1;
    LinkLabel* http;
    QLabel* Label1;
    QProgressBar* ProgressBar1;
    PhonePort* MSComm;
    QAction* A;
    QAction* E;

    Form2* about() const { return m_about.get(); }

    void showProgress() override;
    void hideProgress() override;
    void setProgress(int percent) override;

    void Check1_Click();
    void Check2_Click();
    void Command1_Click();
    void A_Click();
    void E_Click();
    void http_Click();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void setClientHeight(int height);
    // Locks the window for a run; `other` is the box of the action not chosen.
    void beginRun(QCheckBox* other);
    void endRun();
    void runChosenScript();
    void showFailure(const PortFailure& failure);
    void showFailure(const QString& text);
    // Names, in the option button's tip, the device the port stands for right now.
    void updatePortTip(PortNumber number);

    std::unique_ptr<Form2> m_about;
    std::optional<QPoint> m_pressedAt; // where the left button went down on the background
};
