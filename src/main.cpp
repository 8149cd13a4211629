#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morva"));
    QApplication::setApplicationDisplayName(QStringLiteral("Morva 2.0"));
    QApplication::setApplicationVersion(QStringLiteral("2.0.0"));
    QMainWindow window;
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
