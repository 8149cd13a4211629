#pragma once
// The small window in which the user picks an external sensor device, its serial port and baud rate,
// and connects or disconnects it: Connect opens the device's plot window through the main window,
// starts the source through the source manager and keeps the choices in the settings;
// Disconnect stops the chosen device's source, takes its job out of the queue and leaves its plot
// window open; a second Connect of a running device raises its plot window, of a device whose port
// went away starts it anew. What went wrong (no device, a port that will not open, a port that went
// away and came back) is said in the window. The ports are listed and the chosen one tried on the thread pool, so a slow
// port never holds the GUI thread. Lives on the GUI thread; the CAN adapter's front end is its child and ends with it.

#include "sources/aemdatahandler.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class CJob;
class ExtSourceDataHandler;
class MainWindowServices;
class QCloseEvent;

namespace Ui {
class ExtLoggerSetupWindow;
}

class ExtLoggerSetupWindow : public QWidget
{
    Q_OBJECT

public:
    // The device ids, the item data of the device list.
    enum Device {
        NoDevice = 0,
        AemAirFuelRatio = 1,
        AemBoost = 2,
        PlxRealTime = 3,
        Point7 = 4,
        InnovateSerial = 5,
        InnovateMts = 6,
        TechEdgeWbo2 = 7,
        InnovateUsb = 8,
        UsbTinCan = 9,
    };

    // The names the port list offers, in its order.
    using PortLister = std::function<QStringList()>;

    // mainWindow opens the plot windows (null: sources start without one, for tools that only
    // publish). ports lists the serial ports, on the pool; empty: the system's ports (systemPorts()).
    explicit ExtLoggerSetupWindow(MainWindowServices *mainWindow, QWidget *parent = nullptr,
        const PortLister &ports = PortLister());
    ~ExtLoggerSetupWindow() override;

    // The serial ports the system reports, by their device paths, in natural order (ttyUSB2 before
    // ttyUSB10).
    static QStringList systemPorts();
    // The baud rate an AEM gauge is read at for a baud list text: 9600 and 19200 as chosen, any
    // other text 115200.
    static int aemBaudRate(const QString &text);

    // Writes the three current texts (the port once there is one to write) and what the AEM
    // gauge shows into the settings: at Connect and whenever the window closes.
    void saveSettings();
    // What the AEM wideband gauge's bare reading is taken as.
    AEMDataHandler::Mixture aemMixture() const;

    // The device's running source has a plot window; null when the device is not connected.
    QWidget *connectedWindow(int device) const;
    bool isConnected(int device) const;
    // The device's port went away while it ran; its source tries to open it again, and Connect
    // starts it anew.
    bool isLost(int device) const;
    // What the window last said (a failure or what was done).
    QString statusText() const;
    // True while a port is being tried and Connect waits for it.
    bool isConnecting() const;
    // False until the port list is in (it is made on the pool).
    bool portsListed() const;

public slots:
    // Connect.
    void on_pushButton_clicked();
    // Disconnect.
    void on_pushButton_2_clicked();
    // Close.
    void on_pushButton_3_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Choice
    {
        int device = NoDevice;
        QString deviceText;
        QString port;
        QString baudText;
    };

    static QString innovateMtsText();
    void restoreSelections();
    void showAemMixture();
    void fillPorts(const QStringList &names);
    Choice currentChoice() const;
    // The port tried on the pool; the source starts when it opened.
    void tryPortThenStart(const Choice &choice);
    void start(const Choice &choice);
    // Opens (or reuses) the device's plot window for job; null without a main window.
    QWidget *plotWindowFor(int device, CJob &job);
    void startAem(const Choice &choice);
    void startPlx(const Choice &choice);
    // Opens the plot window and starts handler on a reader of the manager.
    void startReader(const Choice &choice, CJob &job, ExtSourceDataHandler *handler, bool readLine,
        const QString &connected);
    void startSelfReading(const Choice &choice);
    // Gives a source that reads by itself its parent and serial settings, shows what its errors
    // object reports, and starts it.
    template <typename Source, typename Emitter>
    QObject *startSource(
        Source *source, Emitter *errors, QObject *parent, const Choice &choice, int baudRate);
    void stopDevice(int device);
    // Say what happened to a running device's port.
    void onSourceLost(int device);
    void onSourceBack(int device);
    void endCan();
    void say(const QString &text, bool failure);
    void setConnecting(bool connecting);

    Ui::ExtLoggerSetupWindow *ui;
    MainWindowServices *m_mainWindow; // not owned
    QPointer<QObject> m_portCheck; // the pending port check's watcher
    QPointer<QObject> m_portListing; // the port list's watcher until the list is in
    bool m_failureShown = false;
};
