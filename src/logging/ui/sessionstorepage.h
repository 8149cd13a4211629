#pragma once
// The settings window's "Sessions" page: where the recorded sessions are kept (the day files, or a
// PostgreSQL server they are sent on to), the server's address, user, sslmode with its CA file and
// channel binding (and, beside them, what the chosen mode lets someone on the way read), this
// car's name, and the server's password, which goes to the secret store and never to the
// settings file. Each change is kept at once; the choice of store takes effect at the next start.
// "Test connection" and "Upload day files" run on a worker thread and say the outcome in the
// server's own words. GUI thread.

#include <QWidget>

#include <functional>

class QComboBox;
class SessionStoreSettings;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class SessionStorePage : public QWidget
{
    Q_OBJECT

public:
    explicit SessionStorePage(QWidget *parent = nullptr);

    // The last outcome shown (tests).
    QString outcome() const;
    // What the page says the chosen sslmode exposes.
    QString whatTheModeExposes() const;

signals:
    // A test or an upload has ended and outcome() says how.
    void outcomeShown();

private:
    void save();
    void savePassword();
    // Keeps what the page shows, then runs work with it on a worker thread and shows what it says.
    void runOnServer(const QString &busyText,
        const std::function<QString(const SessionStoreSettings &)> &work);
    void testConnection();
    void uploadDayFiles();
    void showOutcome(const QString &text);
    void updateEnabled();
    void showWhatTheModeExposes();

    QComboBox *m_kind = nullptr;
    QLineEdit *m_host = nullptr;
    QSpinBox *m_port = nullptr;
    QLineEdit *m_database = nullptr;
    QLineEdit *m_user = nullptr;
    QComboBox *m_sslmode = nullptr;
    QLineEdit *m_caFile = nullptr;
    QComboBox *m_channelBinding = nullptr;
    QLabel *m_sslmodeNote = nullptr;
    QLineEdit *m_vehicle = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_upload = nullptr;
    QLabel *m_outcome = nullptr;
    bool m_loading = false;
    bool m_busy = false;
};
