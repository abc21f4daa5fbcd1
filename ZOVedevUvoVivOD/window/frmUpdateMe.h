#pragma once

#include "desktop/ExitCode.h"
#include "patch/PatchWindow.h"
#include "window/CaptionLabel.h"
#include "window/PatchStatusBar.h"
#include "window/StateCheckBox.h"

#include <QDialog>

#include <array>

class QFrame;
class QGroupBox;
class QProgressBar;
class QPushButton;

namespace modPatch {
class PatchState;
}

/// The patch window: the patch's title and reason, its progress, Apply and Cancel/Exit.
class frmUpdateMe : public QDialog, public modPatch::PatchWindow {
    Q_OBJECT
public:
    /// The window of the run it is given: its handlers work on that run.
    explicit frmUpdateMe(modPatch::PatchState &run, QWidget *parent = nullptr);
    ~frmUpdateMe() override;

    // modPatch::PatchWindow
    void Show() override;
    bool isLoaded() const override;
    void setCheck1Value(int index, int value) override;
    void setStatusPanelText(int panel, const QString &text) override;
    QString statusPanelText(int panel) const override;
    void setProgressBarValue(float value) override;
    QString reasonCaption() const override;
    void setReasonCaption(const QString &caption) override;

    /// Twips to device-independent pixels: 15 twips make one pixel at 96 dpi.
    static int twips(int value);

    QCheckBox *Check1(int index) const { return m_check1[index]; }
    /// What the program ends with once the window is closed: what its Apply decided, Normal when
    /// Apply never ran to its end.
    olbra::ExitCode exitCode() const { return m_exit; }

    QProgressBar *ProgressBar1;
    QPushButton *cmdOK;
    QGroupBox *Frame1;
    QPushButton *Command1;
    PatchStatusBar *StatusBar;
    QFrame *Line1;
    CaptionLabel *lblreason;
    CaptionLabel *lblTitle;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    /// Where Apply stands. Cancel/Exit asks whether to start OLBRA only once Apply has run to its
    /// end, and the window is not closed under a running Apply.
    enum class ApplyStage { NotRun, Running, Done };

    // The design's window and controls, one each, in the design's order of creation.
    void setUpWindow();
    QProgressBar *createProgressBar();
    QPushButton *createApplyButton();
    QGroupBox *createProgressFrame();
    StateCheckBox *createCheck1(QGroupBox *frame, int index, const QString &caption, const QRect &geometry);
    QPushButton *createCancelButton();
    PatchStatusBar *createStatusBar();
    QFrame *createLine();
    CaptionLabel *createReason();
    CaptionLabel *createTitle();
    void setUpTabOrder();
    void connectButtons();

    void Form_Load();
    void cmdOK_Click();
    void Command1_Click();
    void offerExit();
    void Unload();
    void centreOnScreen();

    modPatch::PatchState &m_run;
    std::array<StateCheckBox *, 2> m_check1{};
    ApplyStage m_apply = ApplyStage::NotRun;
    olbra::ExitCode m_exit = olbra::ExitCode::Normal;
    bool m_loaded = false;
    bool m_centred = false;
};
