#pragma once

#include <QColor>
#include <QMainWindow>
#include <QMetaObject>
#include <QStringList>

class KX1Manager;
class KX1SimulatorWidget;
class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class QTimer;
class QVBoxLayout;

// The only window of the standalone device tool. It owns the device manager,
// shows the device's screen beside a page of buttons that mirrors the device
// menu, and turns what the manager reports into a small view of the device:
// which device is connected, the colour of the last scanned filament, the
// glow test, the empty-lux value and the device's error log. The user can pick
// an adjusted colour for the last scan and send it to the device as a colour
// correction. Everything runs on the GUI thread; the manager's serial threads
// reach the window through queued signals.
class KX1StandaloneWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit KX1StandaloneWindow(QWidget *parent = nullptr);

    // A press on the simulator's colour swatch opens the colour adjustment.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildUi();
    void wireDevice(QMenu *menu);
    // Turns the menu's entries into buttons and check boxes in `layout`, one
    // column per separator when the layout is horizontal.
    void buildDevicePanel(QWidget *owner, QMenu *menu, QBoxLayout *layout);

    void onDeviceConnected(const QString &portName, const QString &sensorName, const QString &serialNumber);
    void onDeviceDisconnected();
    void onDeviceNotAnswering(const QString &portName, const QString &sensorName);
    void onRequestReceived(const QString &line);
    void sendColorCorrection();
    void runGlowTest();
    void showStatus(const QString &text, unsigned int duration);
    void onPermissionWarning(const QString &title, const QString &message);
    void onErrorLogReceived(const QStringList &errors);
    void onEmptyLuxReceived(quint16 value);
    void onFirstSettingsFile(const QString &filepath);
    void adjustScannedColor();
    // Adds a paragraph to the error log. Texts come from the device and the
    // system, so they are never read as markup.
    void appendToErrorLog(const QString &text);

    KX1Manager *manager = nullptr;
    KX1SimulatorWidget *simulator = nullptr;
    QWidget *central = nullptr;
    QVBoxLayout *devicePanelLayout = nullptr;
    QStackedWidget *pages = nullptr;
    QLabel *placeholderLabel = nullptr;
    QWidget *devicePage = nullptr;
    QLabel *deviceLabel = nullptr;
    QTextEdit *errorLog = nullptr;
    QTimer *errorLogTimer = nullptr;
    QLabel *scanLabel = nullptr;
    QColor scannedColor;
    QPushButton *glowButton = nullptr;
    QLabel *glowLabel = nullptr;
    QPushButton *adjustButton = nullptr;
    QColor adjustedColor;
    // The device's error log as the last poll brought it, and whether that
    // poll found no errors.
    QStringList shownErrors;
    bool lastPollWasEmpty = false;
    // The first settings file of the run only: cut once it has fired.
    QMetaObject::Connection firstSettingsConnection;

    friend class TestKX1StandaloneWindow;
};
