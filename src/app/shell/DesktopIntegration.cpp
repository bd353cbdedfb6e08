/*
 * Writes a per-user desktop entry that ties the tessaly scheme to this executable, and picks such
 * a link out of the command line. The desktop passes the clicked link in place of %u, which is how
 * it reaches the argument search.
 */
#include "app/shell/DesktopIntegration.h"
#include "app/io/AtomicFileQt.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace tessaly {

void installLinkHandler(const QString& executable) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
  if (folder.isEmpty()) return;
  const QString path = QDir(folder).filePath("tessaly.desktop");
  const QByteArray entry = QStringLiteral(
                               "[Desktop Entry]\nType=Application\nName=Tessaly\n"
                               "Comment=Stem separation, pitch analysis and retuning workstation\n"
                               "Exec=\"%1\" %u\nTerminal=false\nCategories=AudioVideo;Audio;\n"
                               "MimeType=x-scheme-handler/tessaly;\n")
                               .arg(executable)
                               .toUtf8();
  // An identical entry ends the work here, before xdg-mime runs. A changed executable path alters
  // the bytes, so the entry is then written and registered again.
  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly) && existing.readAll() == entry) return;
  existing.close();
  QDir().mkpath(folder);
  if (const Status written = writeFileAtomically(path, entry); !written) {
    qWarning().noquote() << "Could not register the tessaly:// link handler:"
                         << QString::fromStdString(written.error());
    return;
  }
  if (const QString xdgMime = QStandardPaths::findExecutable("xdg-mime"); !xdgMime.isEmpty())
    QProcess::startDetached(xdgMime, {"default", "tessaly.desktop", "x-scheme-handler/tessaly"});
}

QString linkArgument(const QStringList& arguments) {
  // Skips the first argument, the program's own name; the first matching link wins.
  for (const QString& argument : arguments.mid(1))
    if (argument.startsWith("tessaly://")) return argument;
  return {};
}

}  // namespace tessaly
