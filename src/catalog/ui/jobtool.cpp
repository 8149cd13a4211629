#include "catalog/ui/jobtool.h"
#include "ui_jobtool.h"

#include "execution/crunner.h"
#include "catalog/jobtooliterations.h"
#include "core/morvalog.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMetaType>
#include <QThread>

#include <algorithm>

JobTool::JobTool(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::JobTool)
{
    ui->setupUi(this);
    m_runner = new CRunner(nullptr);
    // Queued connections copy "CJob&" arguments only when that spelling is a known type name.
    qRegisterMetaType<CJob>("CJob&");
    m_thread = new QThread(nullptr);

    // quit is thread-safe and the runner dies on its own thread: no need to route it via ours.
    connect(m_runner, &QObject::destroyed, m_thread, &QThread::quit, Qt::DirectConnection);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, this, &QObject::deleteLater);

    // Runs on the runner's thread. The runner reports runs through EDIABAS itself; a simulated
    // run returns silently, so it is reported here, or a simulated walk would never end.
    CRunner *runner = m_runner;
    const std::shared_ptr<std::atomic<bool>> closing = m_closing;
    connect(this, &JobTool::emitRunJob, m_runner, [runner, closing](CJob &job, bool waitBusy) {
        if (closing->load())
            return;
        const bool reportedByRunner = runner->publishesRun(job);
        const int ret = runner->runJob(job, waitBusy);
        if (!reportedByRunner)
            emit runner->jobFinished(job, ret);
    });
    connect(m_runner, &CRunner::jobFinished, this, &JobTool::onJobFinished);

    m_runner->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

JobTool::~JobTool()
{
    delete ui;
    ui = nullptr;

    m_closing->store(true);
    m_runner->stop(); // breaks off a job waiting in the busy state
    m_runner->deleteLater();
    m_thread->quit();
    if (m_thread->wait(QDeadlineTimer(CloseWaitMs))) {
        delete m_thread;
    } else {
        // Never hang the GUI on a job that does not return: the thread ends on its own later,
        // deleting the runner there and itself through its finished signal.
        MLOG_WARN("jobtool",
            QStringLiteral("runner thread still busy after %1 ms; left to finish on its own")
                .arg(CloseWaitMs));
    }
    m_logFile.close();
}

void JobTool::report(const QString &line)
{
    if (ui)
        ui->textEdit->append(line);
}

void JobTool::on_pushButton_clicked()
{
    const QStringList argumentFields{QStringLiteral("arg1"), QStringLiteral("arg2"),
        QStringLiteral("arg3"), QStringLiteral("arg4")};
    JobToolIterations::Input input;
    for (const QString &field : argumentFields) {
        const auto *edit = findChild<QLineEdit *>(field + QStringLiteral("LineEdit"));
        input.argumentTexts << (edit ? edit->text() : QString());
    }
    input.amountField = ui->iterationAmountFieldComboBox->currentText();
    input.targetField = ui->iterationTargetCombo->currentText();
    input.countText = ui->iterationCountLineEdit->text();
    input.totalText = ui->totalDataLengthEdit->text();
    QAbstractButton *selected = ui->buttonGroup->checkedButton();
    input.totalMode = selected && selected->objectName().startsWith(QLatin1String("radTotalLen"));

    // Checked before the log is touched, so a refused run leaves no empty log behind.
    JobToolIterations iterations;
    QString error;
    if (!iterations.prepare(input, &error)) {
        report(QStringLiteral("ERROR: ") + error);
        return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    m_logName = ui->logFilePrefix->text() + now.toString(QStringLiteral("yyyy-MM-dd"))
        + QLatin1Char('-') + now.toString(QStringLiteral("HHmmss")) + QStringLiteral(".txt");
    if (m_logFile.isOpen())
        m_logFile.close();
    m_logFile.setFileName(m_logName);
    if (!m_logFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Without the log the data of the run would be lost: better not to run it at all.
        report(QStringLiteral("ERROR: cannot create log file %1: %2; nothing was sent.")
                   .arg(m_logName, m_logFile.errorString()));
        return;
    }

    QMetaObject::invokeMethod(
        m_runner,
        [runner = m_runner, simulate = ui->checkBox->isChecked()] {
            runner->setSimulation(simulate);
        },
        Qt::QueuedConnection);

    m_step = iterations.step();
    m_lastIndex = iterations.lastIndex();
    m_finishedCount = 0;
    m_sentCount = 0;

    const std::string ecu = ui->eCULineEdit->text().toStdString();
    const std::string jobName = ui->jobLineEdit->text().toStdString();
    for (qint64 index = 0; index <= m_lastIndex; ++index) {
        CJob job;
        job.ecuName = ecu;
        job.jobName = jobName;
        job.argument = iterations.argument(index).toStdString();
        emit emitRunJob(job, true);
        ++m_sentCount;
    }
}

void JobTool::onJobFinished(CJob &job, int ret)
{
    Q_UNUSED(ret)
    if (!ui)
        return;
    ++m_finishedCount;
    report(QStringLiteral("-----------------------------"));
    report(QStringLiteral("finished job with arg: ") + QString::fromUtf8(job.argument)
        + QStringLiteral(",err:") + QString::fromUtf8(job.errorText));

    const QString dataResult = ui->resultFieldLineEdit->text();
    for (const CJobResult &result : job.results) {
        const QString name = QString::fromUtf8(result.name);
        report(QStringLiteral("result:") + name + QLatin1Char(':') + result.text);
        if (name == dataResult && m_logFile.isOpen()) {
            // Never more than the value holds; a short final chunk is written as it came, and a
            // step of 0 or below (count mode) logs nothing.
            const QByteArray chunk
                = result.text.left(std::max<qsizetype>(0, qsizetype(2) * m_step)).toLatin1();
            m_logFile.write(chunk);
        }
    }

    if (m_finishedCount == m_sentCount) {
        m_logFile.close();
        report(QStringLiteral("file closed"));
    }
}
