/*
 * Fills a form from the stored settings and the secret store, writes edits back as they are made,
 * and runs two jobs against the server. Edits go through save(), the password through
 * savePassword(), and both ways end in what updateEnabled() and showOutcome() put on screen. A
 * button press goes through runOnServer(), which stores the fields, hands a copy of the settings
 * to a pool thread, and there withServer() opens a connection, migrates the schema and calls the
 * job. The job's returned text travels back to the GUI thread through a future watcher; widgets
 * are touched on that thread alone.
 */
#include "logging/ui/sessionstorepage.h"

#include "logging/dayfilestore.h"
#include "logging/dayfileupload.h"
#include "logging/postgresstore.h"
#include "logging/sessionstoresettings.h"
#include "platform/secretstore.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <atomic>

namespace {

// Numbers the connection names, since Qt keeps connections in one table for the whole process and
// a reused name would replace an existing connection. Atomic because it is counted up on pool
// threads; the first name is sessionstorepage_1.
std::atomic<quint64> s_connections{0};

// Runs use with a connection of its own to the server settings names; the connection's words when
// it cannot be made.
QString withServer(const SessionStoreSettings &settings,
    const std::function<QString(QSqlDatabase &db)> &use)
{
    // A QSqlDatabase may be used only on the thread that made it, so each call makes and removes
    // its own connection instead of sharing one.
    const QString name = QStringLiteral("sessionstorepage_%1").arg(++s_connections);
    QString text;
    {
        // The inner block ends the life of db before removeDatabase() below; Qt warns of a
        // connection still in use, and leaves its queries unusable, when a copy outlives the
        // removal.
        QString error;
        if (!PostgresStore(settings).connect(name, &error)) {
            text = error;
        } else {
            // The false keeps database() from opening the connection itself, as connect() has
            // already dealt with that. The schema is migrated before use runs, so use can count on
            // the current tables; when migration fails, use is not called and the error is the
            // returned text.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (!PostgresStore::migrate(db, &error))
                text = error;
            else
                text = use(db);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return text;
}

} // namespace

SessionStorePage::SessionStorePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sessionStorePage"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("storeKindCombo"));
    m_kind->addItem(tr("Day files on this computer"), int(SessionStoreSettings::Kind::DayFiles));
    m_kind->addItem(tr("Day files, sent on to a PostgreSQL server"),
        int(SessionStoreSettings::Kind::Server));
    form->addRow(tr("Sessions:"), m_kind);
    m_host = new QLineEdit(this);
    m_host->setObjectName(QStringLiteral("storeHostEdit"));
    form->addRow(tr("Server:"), m_host);
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("storePortSpin"));
    m_port->setRange(1, 65535);
    form->addRow(tr("Port:"), m_port);
    m_database = new QLineEdit(this);
    m_database->setObjectName(QStringLiteral("storeDatabaseEdit"));
    form->addRow(tr("Database:"), m_database);
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("storeUserEdit"));
    form->addRow(tr("User:"), m_user);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("storePasswordEdit"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Password:"), m_password);
    m_sslmode = new QComboBox(this);
    m_sslmode->setObjectName(QStringLiteral("storeSslmodeCombo"));
    m_sslmode->addItems(SessionStoreSettings::sslmodes());
    form->addRow(tr("TLS (sslmode):"), m_sslmode);
    m_caFile = new QLineEdit(this);
    m_caFile->setObjectName(QStringLiteral("storeCaFileEdit"));
    m_caFile->setPlaceholderText(tr("the CA certificate that signed the server's (PEM)"));
    form->addRow(tr("CA file:"), m_caFile);
    m_channelBinding = new QComboBox(this);
    m_channelBinding->setObjectName(QStringLiteral("storeChannelBindingCombo"));
    m_channelBinding->addItems(SessionStoreSettings::channelBindings());
    m_channelBinding->setToolTip(
        tr("require: the login must be SCRAM bound to this TLS connection, so a server posing as "
           "yours can neither ask for the password in clear nor pass the login on"));
    form->addRow(tr("Channel binding:"), m_channelBinding);
    m_sslmodeNote = new QLabel(this);
    m_sslmodeNote->setObjectName(QStringLiteral("storeSslmodeNote"));
    m_sslmodeNote->setWordWrap(true);
    form->addRow(QString(), m_sslmodeNote);
    m_vehicle = new QLineEdit(this);
    m_vehicle->setObjectName(QStringLiteral("storeVehicleEdit"));
    m_vehicle->setPlaceholderText(tr("unnamed"));
    form->addRow(tr("Vehicle:"), m_vehicle);

    auto *buttons = new QHBoxLayout;
    m_test = new QPushButton(tr("Test connection"), this);
    m_test->setObjectName(QStringLiteral("storeTestButton"));
    m_upload = new QPushButton(tr("Upload day files"), this);
    m_upload->setObjectName(QStringLiteral("storeUploadButton"));
    m_upload->setToolTip(tr("Sends every day file of this computer to the server; what the "
                            "server holds already is not sent twice"));
    buttons->addWidget(m_test);
    buttons->addWidget(m_upload);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    m_outcome = new QLabel(this);
    m_outcome->setObjectName(QStringLiteral("storeOutcomeLabel"));
    m_outcome->setWordWrap(true);
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_outcome);
    auto *note = new QLabel(
        tr("The program always writes the day file first; with a server it sends each session on "
           "as it is recorded, and when the server cannot be reached it keeps them in the day "
           "file and sends them once it answers. The choice takes effect at the next start. The "
           "password is kept in the system's secret store."),
        this);
    note->setObjectName(QStringLiteral("storeNote"));
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);

    // While this is set save() returns without writing, and the signals are connected further
    // down, after the fields are filled; so showing the stored settings never writes them back
    // half loaded.
    m_loading = true;
    SessionStoreSettings settings;
    settings.load();
    // The entry is found by the kind stored as its data, not by position, so the entries can be
    // reordered without changing what a stored setting means.
    m_kind->setCurrentIndex(m_kind->findData(int(settings.kind)));
    m_host->setText(settings.host);
    m_port->setValue(settings.port);
    m_database->setText(settings.database);
    m_user->setText(settings.user);
    m_sslmode->setCurrentText(settings.sslmode);
    m_caFile->setText(settings.caFile);
    m_channelBinding->setCurrentText(settings.channelBinding);
    m_vehicle->setText(settings.vehicle);
    // The password itself is not put into the field; the placeholder just tells whether one is
    // stored. An entry that exists but is empty counts as none.
    const std::optional<QString> password = platform::SecretStore::instance().get(
        SessionStoreSettings::passwordSecretName());
    m_password->setPlaceholderText(
        password && !password->isEmpty() ? tr("(stored)") : tr("(none stored)"));
    m_loading = false;
    updateEnabled();

    connect(m_kind, &QComboBox::currentIndexChanged, this, &SessionStorePage::save);
    // Text fields save when editing ends (Enter or loss of focus), not at each keystroke, so a
    // half-typed host name is not stored by typing alone.
    for (QLineEdit *edit : {m_host, m_database, m_user, m_vehicle, m_caFile})
        connect(edit, &QLineEdit::editingFinished, this, &SessionStorePage::save);
    connect(m_port, &QSpinBox::valueChanged, this, &SessionStorePage::save);
    connect(m_sslmode, &QComboBox::currentTextChanged, this, &SessionStorePage::save);
    connect(m_channelBinding, &QComboBox::currentTextChanged, this, &SessionStorePage::save);
    // The note depends on the host as well as the mode, and save() refreshes it only once editing
    // ends; this connection keeps it in step with each keystroke.
    connect(m_host, &QLineEdit::textChanged, this, &SessionStorePage::showWhatTheModeExposes);
    showWhatTheModeExposes();
    connect(m_password, &QLineEdit::editingFinished, this, &SessionStorePage::savePassword);
    connect(m_test, &QPushButton::clicked, this, &SessionStorePage::testConnection);
    connect(m_upload, &QPushButton::clicked, this, &SessionStorePage::uploadDayFiles);
}

QString SessionStorePage::outcome() const
{
    return m_outcome->text();
}

QString SessionStorePage::whatTheModeExposes() const
{
    return m_sslmodeNote->text();
}

// Picks the note for the host and mode shown and sets whether the CA file can be edited. The host
// is tested first because for a local socket the mode makes no difference. The last branch takes
// whatever text matches none of the names above it, so a mode added to sslmodes() needs a branch
// of its own here or it is described as never encrypted.
void SessionStorePage::showWhatTheModeExposes()
{
    const QString mode = m_sslmode->currentText();
    QString text;
    if (SessionStoreSettings::isLocalSocket(m_host->text().trimmed()))
        text = tr("The server's local socket: nothing leaves this computer, and TLS does not "
                  "apply.");
    else if (mode == QLatin1String("verify-full"))
        text = tr("Encrypted, and the server proves it is the one named: its certificate is "
                  "checked against the CA file and its name against the server's. Nobody on the "
                  "way can read the password or the sessions.");
    else if (mode == QLatin1String("verify-ca"))
        text = tr("Encrypted, and the server's certificate is checked against the CA file, but "
                  "not its name: another server with a certificate of the same CA could pose as "
                  "this one and read the password.");
    else if (mode == QLatin1String("require"))
        text = tr("Encrypted, but the server's certificate is not checked: whoever can pose as "
                  "the server on the way can read the password and the sessions. A server "
                  "without TLS is refused. verify-full with the server's CA file rules the "
                  "impostor out.");
    else if (mode == QLatin1String("prefer"))
        text = tr("Encrypted only when the server offers it: a server without TLS, or anyone on "
                  "the way who poses as one, gets the password and the sessions in clear.");
    else if (mode == QLatin1String("allow"))
        text = tr("Unencrypted unless the server insists on TLS: the password and the sessions "
                  "go in clear, readable by anyone on the way.");
    else
        text = tr("Never encrypted: the password and the sessions go over the network in clear, "
                  "readable by anyone on the way.");
    m_sslmodeNote->setText(text);
    // True for verify-ca and verify-full, the two modes whose notes speak of the CA file. The host
    // field's enabled state stands for "a server is chosen", so updateEnabled() has to set that
    // field before it calls this method.
    const bool verifies = mode.startsWith(QLatin1String("verify-"));
    m_caFile->setEnabled(m_host->isEnabled() && verifies);
}

// Writes the whole form each time, whichever field changed, including fields that are disabled at
// the moment; a CA file thus stays stored while the mode is require. The password is not part of
// it.
void SessionStorePage::save()
{
    if (m_loading)
        return;
    SessionStoreSettings settings;
    settings.kind = SessionStoreSettings::Kind(m_kind->currentData().toInt());
    settings.host = m_host->text().trimmed();
    settings.port = m_port->value();
    settings.database = m_database->text().trimmed();
    settings.user = m_user->text().trimmed();
    settings.sslmode = m_sslmode->currentText();
    settings.caFile = m_caFile->text().trimmed();
    settings.channelBinding = m_channelBinding->currentText();
    settings.vehicle = m_vehicle->text().trimmed();
    settings.save();
    updateEnabled();
}

void SessionStorePage::savePassword()
{
    // An empty field means "leave the stored password as it is", so clearing the field does not
    // delete the secret. It is also the usual state, since the field is emptied after each
    // successful store.
    if (m_password->text().isEmpty())
        return;
    QString error;
    if (platform::SecretStore::instance().set(
            SessionStoreSettings::passwordSecretName(), m_password->text(), &error)) {
        // Emptying the field makes the next editingFinished return early above. After a failure
        // the text stays, so it can be tried again.
        m_password->clear();
        m_password->setPlaceholderText(tr("(stored)"));
    } else {
        showOutcome(tr("The password could not be stored: %1").arg(error));
    }
}

// Sets which controls can be used from the chosen kind and m_busy. The vehicle field is left out
// and stays editable with day files alone; the CA file is left to showWhatTheModeExposes(), which
// must therefore run last, once m_host has its new state.
void SessionStorePage::updateEnabled()
{
    const bool server
        = m_kind->currentData().toInt() == int(SessionStoreSettings::Kind::Server);
    for (QWidget *field : std::initializer_list<QWidget *>{
             m_host, m_port, m_database, m_user, m_password, m_sslmode, m_channelBinding})
        field->setEnabled(server);
    m_test->setEnabled(server && !m_busy);
    m_upload->setEnabled(server && !m_busy);
    showWhatTheModeExposes();
}

// The text is set before the signal, so a listener that calls outcome() reads the new words.
void SessionStorePage::showOutcome(const QString &text)
{
    m_outcome->setText(text);
    emit outcomeShown();
}

// The stored settings are what the work runs with, so the fields are saved first: one that still
// has the focus may not have sent editingFinished yet. m_busy then keeps both buttons disabled
// until the watcher reports the end, so one run goes on at a time. The busy text is set directly,
// without showOutcome(), because outcomeShown() would announce an end.
void SessionStorePage::runOnServer(
    const QString &busyText, const std::function<QString(const SessionStoreSettings &)> &work)
{
    save();
    savePassword();
    SessionStoreSettings settings;
    settings.load();
    m_busy = true;
    updateEnabled();
    m_outcome->setText(busyText);
    // As a child of the page the watcher goes with it, so the handler cannot run on a destroyed
    // page; the work on the pool thread is not stopped by that.
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        // The buttons are released before the outcome is announced, so a listener to
        // outcomeShown() can start the next run. deleteLater() is used because this runs inside
        // the watcher's own signal.
        m_busy = false;
        updateEnabled();
        showOutcome(watcher->result());
        watcher->deleteLater();
    });
    // Set after finished is connected, so that work which ends at once is not missed. The lambda
    // holds copies, as this method has returned by the time it may run.
    watcher->setFuture(QtConcurrent::run([settings, work] { return work(settings); }));
}

void SessionStorePage::testConnection()
{
    runOnServer(tr("Connecting…"), [](const SessionStoreSettings &settings) {
        // The inner lambda may hold settings by reference because withServer() calls it before
        // returning. By then the schema has been migrated, so a test can change the database, and
        // the version shown is the one after that.
        return withServer(settings, [&settings](QSqlDatabase &db) {
            return tr("Connected to %1 (schema version %2).")
                .arg(PostgresStore(settings).location())
                .arg(PostgresStore::schemaVersion(db));
        });
    });
}

void SessionStorePage::uploadDayFiles()
{
    // Listed on the GUI thread at the click and copied into the work; a day file created later
    // waits for the next upload.
    const QStringList files = DayFileStore().locations();
    runOnServer(tr("Sending the day files…"), [files](const SessionStoreSettings &settings) {
        return withServer(settings, [&settings, &files](QSqlDatabase &db) {
            qint64 sessions = 0;
            qint64 executions = 0;
            for (const QString &file : files) {
                const DayFileUpload::Result result = DayFileUpload::send(
                    file, db, settings.vehicle, SessionStoreSettings::laptopName());
                // The first error ends the run: with three files and a failure in the second, the
                // message names the second, the third is not tried and the counts so far are not
                // shown.
                if (!result.error.isEmpty())
                    return tr("Stopped at %1: %2").arg(file, result.error);
                sessions += result.sessions;
                executions += result.executionsSent;
            }
            // tr() fills %n from the number of files, the two arg() calls fill %1 and %2. Two
            // files with 3 and 4 sessions give "2" and "7"; with no files the loop is skipped and
            // the counts are zero.
            return tr("%n day file(s) on the server: %1 sessions, %2 executions sent now.", "",
                int(files.size()))
                .arg(sessions)
                .arg(executions);
        });
    });
}
