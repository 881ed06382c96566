/*
 * Keeps pending system changes in a line-based file: a name line per change, a line per named DNS
 * adapter, and one line for the earlier proxy settings, with the values percent-encoded. Every
 * mutator rewrites the whole file at once through save, which deletes the file when nothing is
 * left. load runs once, in the constructor; a line it cannot parse turns the record into every
 * change with no named adapters.
 */
#include "restore/system_change_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <iostream>
#include <iterator>

namespace tavonix::bridge {

namespace {

using Change = SystemChangeRecord::Change;

// Every change kind; plain lines are matched against their names, and an unreadable file counts as
// all of them.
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
    return QByteArrayLiteral("dns");
}

// Followed by the previous proxy settings, percent-encoded so they stay on their one line.
const QByteArray kPreviousProxyPrefix = QByteArrayLiteral("pac-previous ");
// Followed by the name of an adapter whose DNS server was changed, percent-encoded likewise. A
// "dns" line stands for a change of adapters the record does not name.
const QByteArray kDnsAdapterPrefix = QByteArrayLiteral("dns-adapter ");

QByteArray encoded(const std::string& text) { return QByteArray::fromStdString(text).toPercentEncoding(); }

std::string decoded(const QByteArray& text) { return QByteArray::fromPercentEncoding(text).toStdString(); }

// Names are UTF-8; versions before wrote Windows' adapter names in the ANSI code page. A name that is
// no UTF-8 but reads back unchanged through the 8-bit code page came from there.
std::string adapterNameOf(const QByteArray& text)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(text);
    if (bytes.isValidUtf8())
        return bytes.toStdString();
    // Bytes that are not UTF-8 are read in the local 8-bit code page; if converting back gives the
    // same bytes, the UTF-8 form is kept, otherwise the raw bytes.
    const QString legacy = QString::fromLocal8Bit(bytes);
    return legacy.toLocal8Bit() == bytes ? legacy.toStdString() : bytes.toStdString();
}

}  // namespace

SystemChangeRecord::SystemChangeRecord(QString filePath) : filePath_(std::move(filePath)) { load(); }

QString SystemChangeRecord::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
           + QLatin1String(kFileName);
}

bool SystemChangeRecord::has(Change change) const { return changes_.count(change) > 0; }

void SystemChangeRecord::mark(Change change)
{
    // insert reports whether the change is new, so marking twice writes the file once.
    if (changes_.insert(change).second)
        save();
}

void SystemChangeRecord::clear(Change change)
{
    bool changed = changes_.erase(change) > 0;
    // Dropping the last proxy mode also drops the saved previous proxy settings, which only a
    // proxy restore uses.
    if (!hasProxyChange() && !previousProxySettings_.empty()) {
        previousProxySettings_.clear();
        changed = true;
    }
    // Clearing DNS also ends a change of named adapters.
    if (change == Change::Dns && !dnsAdapters_.empty()) {
        dnsAdapters_.clear();
        changed = true;
    }
    if (changed)
        save();
}

void SystemChangeRecord::clearAll()
{
    changes_.clear();
    dnsAdapters_.clear();
    previousProxySettings_.clear();
    save();
}

void SystemChangeRecord::setDnsAdapters(const std::vector<std::string>& adapters)
{
    // Equal lists return early, so an empty list given while no adapters are named leaves an
    // unknown-adapter DNS change in place.
    if (adapters == dnsAdapters_)
        return;
    dnsAdapters_ = adapters;
    // Otherwise the DNS change follows the list: present while it names adapters, gone once it is
    // empty.
    if (adapters.empty())
        changes_.erase(Change::Dns);
    else
        changes_.insert(Change::Dns);
    save();
}

void SystemChangeRecord::setPreviousProxySettings(const std::string& settings)
{
    if (settings == previousProxySettings_)
        return;
    previousProxySettings_ = settings;
    save();
}

void SystemChangeRecord::load()
{
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    bool readable = true;
    // Every line is parsed, even after a bad one, so known lines still count.
    for (const QByteArray& line : file.readAll().split('\n'))
        readable = loadLine(line.trimmed()) && readable;
    readable_ = readable;
    if (!readable) {
        // Anything unreadable counts as every change, and as every adapter: restoring too much is
        // harmless, too little is not.
        changes_ = {std::begin(kAllChanges), std::end(kAllChanges)};
        dnsAdapters_.clear();
    }
}

bool SystemChangeRecord::loadLine(const QByteArray& line)
{
    if (line.isEmpty())
        return true;
    if (line.startsWith(kPreviousProxyPrefix)) {
        previousProxySettings_ = decoded(line.mid(kPreviousProxyPrefix.size()));
    } else if (line.startsWith(kDnsAdapterPrefix)) {
        const std::string adapter = adapterNameOf(line.mid(kDnsAdapterPrefix.size()));
        // Empty and repeated names are skipped, yet each such line still marks a DNS change.
        if (!adapter.empty() && std::find(dnsAdapters_.begin(), dnsAdapters_.end(), adapter) == dnsAdapters_.end())
            dnsAdapters_.push_back(adapter);
        changes_.insert(Change::Dns);
    } else {
        const auto known = std::find_if(std::begin(kAllChanges), std::end(kAllChanges),
                                        [&line](Change change) { return nameOf(change) == line; });
        // A line with no known prefix and no change name makes the whole file unreadable.
        if (known == std::end(kAllChanges))
            return false;
        changes_.insert(*known);
    }
    return true;
}

void SystemChangeRecord::save() const
{
    // With no change and no saved settings there is nothing to restore, so the file is removed.
    if (changes_.empty() && previousProxySettings_.empty()) {
        QFile::remove(filePath_);
        return;
    }
    QDir().mkpath(QFileInfo(filePath_).absolutePath());
    QSaveFile file(filePath_);
    if (file.open(QIODevice::WriteOnly)) {
        for (Change change : changes_) {
            // A bare "dns" line is written only while no adapter is named; adapter lines already
            // imply the change on load.
            if (change != Change::Dns || dnsAdapters_.empty())
                file.write(nameOf(change) + '\n');
        }
        for (const std::string& adapter : dnsAdapters_)
            file.write(kDnsAdapterPrefix + encoded(adapter) + '\n');
        if (!previousProxySettings_.empty())
            file.write(kPreviousProxyPrefix + encoded(previousProxySettings_) + '\n');
        // QSaveFile replaces the file only on commit, so a failed write leaves the old record
        // whole.
        if (file.commit())
            return;
    }
    std::cerr << "无法写入系统设置恢复记录: " << filePath_.toStdString() << std::endl;
}

}  // namespace tavonix::bridge
