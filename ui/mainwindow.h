// SPDX-License-Identifier: MIT
#pragma once

#include "layout.h"
#include "phoneport.h"
#include "scripts.h"

#include <QMainWindow>

#include <array>
#include <memory>

class Announcer;
class Form2;
class KeyboardMenuBar;
class LinkLabel;
class Picture;
class PortTip;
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

    // The client area, at rest and during a run (see layout.h).
    static constexpr int ClientWidth = twips(layout::ClientWidth);
    static constexpr int RestingClientHeight = twips(layout::RestingClientHeight);
    static constexpr int RunningClientHeight = twips(layout::RunningClientHeight);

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
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Form_Load();
    void setClientHeight(int height);
    // The run of PROCESS: sets the port, then runs the checked action's script, locking the
    // window for it. Throws what the port throws; Command1_Click shows it and ends the run.
    RunResult runChosenScript();
    // Locks the window for a run; `other` is the box of the action not chosen.
    void beginRun(QCheckBox* other);
    // Brings the window back to rest, everything enabled.
    void endRun();
    void showOtherReader(const OtherReaders& readers);
    // Names, in each option button's tip, the device its port stands for right now.
    void updatePortTips();
    // Colours worked out from the palette; again whenever the palette changes.
    void applyColours();

    KeyboardMenuBar* m_menuBar;
    std::unique_ptr<Form2> m_about;
    std::unique_ptr<Announcer> m_announcer; // what a screen reader says of a run
    QCheckBox* m_keptLook = nullptr;        // the chosen action's box during a run
    bool m_colouring = false;
    std::array<PortTip*, 2> m_portTips{}; // COM 1's and COM 2's
};
