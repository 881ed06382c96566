/*
 * Keeps a lasting record of which system settings the program has changed (PAC, global proxy, DNS)
 * and of the proxy settings that were in place before, so they can be restored later. The record
 * is read once on construction. It is rewritten through save() after each call that actually
 * alters it, as one name per line plus an optional pac-previous line. An empty record deletes the
 * file instead. load() treats any unrecognised line as meaning all three changes.
 */
#include "system_change_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <iostream>
#include <iterator>

namespace tavonix::runner {

namespace {

using Change = SystemChangeRecord::Change;

// load() matches each line against these names, and an unknown line inserts the whole list.
const Change kAllChanges[] = {Change::Pac, Change::GlobalProxy, Change::Dns};

QByteArray nameOf(Change change)
{
    switch (change) {
    case Change::Pac:
        return QByteArrayLiteral("pac");
    case Change::GlobalProxy:
        return QByteArrayLiteral("global");
    case Change::Dns:
        break;
    }
    // Dns, and any value outside the enum, maps to "dns", so every Change gets a name that load()
    // can read back.
    return QByteArrayLiteral("dns");
}

// Followed by the previous proxy settings, percent-encoded so they stay on their one line.
const QByteArray kPreviousProxyPrefix = QByteArrayLiteral("pac-previous ");

}  // namespace

SystemChangeRecord::SystemChangeRecord(QString filePath) : filePath_(std::move(filePath)) { load(); }

QString SystemChangeRecord::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') + QLatin1String(kFileName);
}

bool SystemChangeRecord::has(Change change) const { return changes_.count(change) > 0; }

void SystemChangeRecord::mark(Change change)
{
    // insert().second is false for a change already recorded, so repeated marks do not rewrite the
    // file.
    if (changes_.insert(change).second)
        save();
}

void SystemChangeRecord::clear(Change change)
{
    bool changed = changes_.erase(change) > 0;
    // The previous proxy settings are kept only while hasProxyChange() still reports one; clearing
    // the last proxy change drops them too.
    if (!hasProxyChange() && !previousProxySettings_.empty()) {
        previousProxySettings_.clear();
        changed = true;
    }
    if (changed)
        save();
}

void SystemChangeRecord::clearAll()
{
    changes_.clear();
    previousProxySettings_.clear();
    save();
}

void SystemChangeRecord::setPreviousProxySettings(const std::string& settings)
{
    // An unchanged value returns early, so the file is not rewritten.
    if (settings == previousProxySettings_)
        return;
    previousProxySettings_ = settings;
    save();
}

void SystemChangeRecord::load()
{
    QFile file(filePath_);
    // A missing or unreadable file leaves an empty record, which means nothing to restore.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Anything unreadable counts as every change: restoring too much is harmless, too little is not.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray name = line.trimmed();
        if (name.isEmpty())
            continue;
        // The rest of this line is percent-decoded, because save() percent-encodes it to keep it
        // on one line.
        if (name.startsWith(kPreviousProxyPrefix)) {
            previousProxySettings_ = QByteArray::fromPercentEncoding(name.mid(kPreviousProxyPrefix.size())).toStdString();
            continue;
        }
        const auto known = std::find_if(std::begin(kAllChanges), std::end(kAllChanges),
                                        [&name](Change change) { return nameOf(change) == name; });
        // For example, a truncated "gl" line marks Pac, GlobalProxy and Dns all at once.
        if (known != std::end(kAllChanges))
            changes_.insert(*known);
        else
            changes_.insert(std::begin(kAllChanges), std::end(kAllChanges));
    }
}

void SystemChangeRecord::save() const
{
    // When nothing is left to restore, the file is removed rather than kept empty, so its absence
    // means a clean state.
    if (changes_.empty() && previousProxySettings_.empty()) {
        QFile::remove(filePath_);
        return;
    }
    QDir().mkpath(QFileInfo(filePath_).absolutePath());
    // QSaveFile writes to a temporary file and replaces the old one only on commit(), so a failed
    // write leaves the previous record intact.
    QSaveFile file(filePath_);
    if (file.open(QIODevice::WriteOnly)) {
        for (Change change : changes_)
            file.write(nameOf(change) + '\n');
        if (!previousProxySettings_.empty())
            file.write(kPreviousProxyPrefix + QByteArray::fromStdString(previousProxySettings_).toPercentEncoding() + '\n');
        if (file.commit())
            return;
    }
    // A failure is only logged; the in-memory record stays as it is.
    std::cerr << "无法写入系统设置恢复记录: " << filePath_.toStdString() << std::endl;
}

}  // namespace tavonix::runner
