#include "sources/ui/innovatetesterwindow.h"

#include "core/morvalog.h"
#include "platform/serialports.h"
#include "sources/mtsword.h"

#include "ui_innovatetesterwindow.h"

static constexpr char InnovateTesterWindowLog[] = "innovate";

namespace {

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// Hex fields skip every character that is not a hex digit, so bytes may be spaced as one likes.
QByteArray hexField(const QLineEdit *field)
{
    return QByteArray::fromHex(field->text().toLatin1());
}

QString number(float value)
{
    return QString::number(double(value), 'g', 6);
}

} // namespace

InnovateTesterWindow::InnovateTesterWindow(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::InnovateTesterWindow>())
{
    ui->setupUi(this);
    // A port of this platform's kind to start from: the usual USB serial cable.
    ui->txtComPort->setText(platform::SerialPorts::firstRunPort());
    connect(&m_streamHandler, &InnovateStreamHandler::dataRead, this,
        &InnovateTesterWindow::onDataRead);
    connect(&m_streamHandler, &InnovateStreamHandler::error, this, &InnovateTesterWindow::onError);
    connect(&m_streamHandler, &InnovateStreamHandler::MTSPacketRead, this,
        &InnovateTesterWindow::onMTSPacketRead);
    m_config.load();
    connect(&m_sendTimer, &QTimer::timeout, this, &InnovateTesterWindow::sendTimerElapsed);
    connect(&m_simPort, &QSerialPort::readyRead, this, &InnovateTesterWindow::onReadyRead);
    updateStopButton();
}

void InnovateTesterWindow::updateStopButton()
{
    // Stop is offered only while something runs that it can end.
    const bool running = m_simulating || m_clientRunning;
    ui->btnStop->setEnabled(running);
    ui->btnStop->setToolTip(running ? QString()
                                    : tr("Nothing runs: Stop ends the simulation or the client "
                                         "once one of them was started."));
}

InnovateTesterWindow::~InnovateTesterWindow()
{
    m_streamHandler.stop();
    m_sendTimer.stop();
    m_simPort.close();
}

void InnovateTesterWindow::print(const QString &text)
{
    ui->txtOut->append(text);
}

void InnovateTesterWindow::on_btnSendHex_clicked()
{
    const QByteArray bytes = hexField(ui->txtHex);
    if (bytes.isEmpty())
        return;
    print(QStringLiteral("-->") + hex(bytes));
    m_streamHandler.write(bytes);
}

void InnovateTesterWindow::on_btnStart_clicked()
{
    // A second Start would otherwise leave the first run going with nothing left to stop it.
    stopRunning();
    if (ui->chkMTSSimulate->isChecked()) {
        print(QStringLiteral("simulation"));
        if (!open())
            print(tr("open %1 failed: %2").arg(ui->txtComPort->text(), m_simPort.errorString()));
        m_simulating = true;
        m_sendTimer.start(SendIntervalMs);
        updateStopButton();
        return;
    }
    if (ui->chkUSB->isChecked()) {
        m_streamHandler.setIsUSB(true);
    } else {
        m_streamHandler.setIsUSB(false);
        m_streamHandler.setPortName(ui->txtComPort->text());
    }
    m_clientStartFailed = false;
    m_streamHandler.start(); // a failure arrives through onError, which prints it
    if (m_clientStartFailed)
        return;
    m_clientRunning = true;
    updateStopButton();
    print(QStringLiteral("started"));
}

void InnovateTesterWindow::stopRunning()
{
    if (m_simulating) {
        m_simPort.close();
        m_sendTimer.stop();
        m_simulating = false;
    }
    if (m_clientRunning) {
        // In USB mode the handler closes only a connection it opened itself, never a source's.
        m_streamHandler.stop();
        m_clientRunning = false;
    }
    updateStopButton();
}

void InnovateTesterWindow::on_btnStop_clicked()
{
    stopRunning();
    print(QStringLiteral("stopped"));
}

void InnovateTesterWindow::onDataRead(QByteArray bytes)
{
    print(hex(bytes));
}

bool InnovateTesterWindow::open()
{
    m_simPort.setPortName(ui->txtComPort->text());
    if (!m_simPort.open(QIODevice::ReadWrite)) {
        MLOG_DEBUG(InnovateTesterWindowLog,
            QStringLiteral("tester: open %1 failed: %2")
                .arg(m_simPort.portName(), m_simPort.errorString()));
        return false;
    }
    m_simPort.setBaudRate(19200, QSerialPort::AllDirections);
    m_simPort.setDataBits(QSerialPort::Data8);
    m_simPort.setParity(QSerialPort::NoParity);
    m_simPort.setStopBits(QSerialPort::OneStop);
    m_simPort.setFlowControl(QSerialPort::NoFlowControl);
    m_simPort.flush();
    return true;
}

void InnovateTesterWindow::onReadyRead()
{
    const QByteArray query = m_simPort.readAll();
    if (query.isEmpty())
        return;
    print(hex(query));
    QByteArray reply;
    if (quint8(query.at(0)) == 0xF3)
        reply = hexField(ui->txtFEResp);
    else if (quint8(query.at(0)) == 0xCE)
        reply = hexField(ui->txtCEResp);
    else
        return;
    m_simPort.write(reply);
    print(QStringLiteral("--> ") + hex(reply));
}

void InnovateTesterWindow::onPortError() { }

void InnovateTesterWindow::onError(QString message)
{
    m_clientStartFailed = true;
    print(message);
}

int InnovateTesterWindow::deviceCount(const InnovateMTSPacket &packet)
{
    return packet.replyLength / 8;
}

void InnovateTesterWindow::onMTSPacketRead(InnovateMTSPacket packet)
{
    print(QStringLiteral("Full MTS Packet read"));
    if (packet.replyCode == 0) {
        printDataPacket(packet);
        return;
    }
    print(QStringLiteral("query response:") + QString::number(packet.replyCode, 16));
    const int count = deviceCount(packet);
    const QString replyText = QString::fromLatin1(reinterpret_cast<const char *>(packet.reply),
        qMin<int>(packet.replyLength, InnovateMTSPacket::MaxReplyBytes));
    if (packet.replyCode == 0xCE) {
        m_devNames.clear();
        m_ceReply = packet;
        print(QStringLiteral("devCount:"));
        print(QString::number(count));
        for (int i = 0; i < count; ++i) {
            const QString name = replyText.mid(8 * i, 8).remove(QChar(0));
            m_devNames.append(name);
            print(name);
        }
        print(QStringLiteral("devCount:"));
        print(QString::number(count));
    } else if (packet.replyCode == 0xF3) {
        m_devTypes.clear();
        m_f3Reply = packet;
        print(QStringLiteral("devCount:"));
        print(QString::number(count));
        for (int i = 0; i < count; ++i) {
            const QString type = replyText.mid(8 * i + 2, 4);
            m_devTypes.append(type);
            print(type);
        }
    }
}

void InnovateTesterWindow::printDataPacket(const InnovateMTSPacket &packet)
{
    print(QStringLiteral("data response"));
    if (m_devTypes.size() != m_devNames.size() || m_devNames.isEmpty())
        return;
    // Entries past the packet's word count were not sent in this packet: the chain answered with
    // fewer devices or inputs than the replies describe, so the walk ends there.
    const int entries = qBound(0, int(packet.wordCount), InnovateMTSPacket::MaxWords);
    int k = 0;
    for (const QString &name : std::as_const(m_devNames)) {
        if (k >= entries)
            return;
        if (m_config.hasInputConfig(name)) {
            const InputConfig *config = m_config.inputConfig(name);
            const int inputs = int(config->inputs.size());
            for (int n = 1; n <= inputs && k < entries; ++n, ++k) {
                // An input number without a definition still has its entry in the packet.
                const SensorDef *s = config->inputs.value(n, nullptr);
                if (!s)
                    continue;
                const float value
                    = (s->max - s->min) / 1024.0f * float(packet.words[k].value) + s->min;
                print(
                    name + QLatin1Char('_') + s->name + QStringLiteral("_VALUE=") + number(value));
            }
            continue;
        }
        const MtsWord &word = packet.words[k];
        if (word.function == 1) {
            print(QStringLiteral("O2 func:%1").arg(word.function));
        } else if (word.function == 0) {
            const float afr = (float(word.value) / 1000.0f + 0.5f) * 14.7f;
            print(QStringLiteral("lambda func:raw%1lambda func:afrmult%2,afr:%3")
                      .arg(word.value)
                      .arg(int16_t(packet.afrMultiplier))
                      .arg(number(afr)));
        } else {
            print(QStringLiteral("Func:%1raw value:%2").arg(word.function).arg(word.value));
        }
    }
}

void InnovateTesterWindow::on_pushButton_clicked()
{
    m_streamHandler.write(QByteArray(1, char(0xCE)));
    print(QStringLiteral("--> CE"));
}

void InnovateTesterWindow::on_pushF3_clicked()
{
    m_streamHandler.write(QByteArray(1, char(0xF3)));
    print(QStringLiteral("--> F3"));
}

void InnovateTesterWindow::sendTimerElapsed()
{
    // A port that did not open was reported at Start; writing to it would only warn every tick.
    if (m_simPort.isOpen())
        m_simPort.write(hexField(ui->txtDataResp));
}

void InnovateTesterWindow::on_txtASC_textChanged(const QString &text)
{
    // A change made from the hex field being typed in is not written back: rewriting "4" as "04"
    // under the cursor would turn the next digit into "041".
    if (ui->txtHEX->hasFocus())
        return;
    ui->txtHEX->setText(QString::fromLatin1(text.toUtf8().toHex().toUpper()));
}

void InnovateTesterWindow::on_txtHEX_textChanged(const QString &text)
{
    // Only typing in the hex field converts: the text field's own change writes the hex field, and
    // that write must not convert again.
    if (ui->txtHEX->hasFocus())
        ui->txtASC->setText(QString::fromUtf8(QByteArray::fromHex(text.toLatin1())));
}
