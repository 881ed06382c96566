#pragma once

#include <QString>

#include <set>
#include <string>
#include <vector>

namespace tavonix::bridge {

// A note in the app data folder that the system's proxy configuration (and in which mode: PAC or
// global proxy server) or DNS was changed and not yet restored. It is written before a change and removed after the
// reset, so a note found at start means the last run ended (crash, kill) while the system still pointed at its local
// proxy.
class SystemChangeRecord {
public:
    enum class Change { Pac, GlobalProxy, Dns };

    static constexpr const char* kFileName = "system_changes_pending";

    explicit SystemChangeRecord(QString filePath);

    // The record in the app data folder of this user.
    static QString defaultFilePath();

    bool has(Change change) const;
    // Either proxy mode.
    bool hasProxyChange() const { return has(Change::Pac) || has(Change::GlobalProxy); }
    bool isEmpty() const { return changes_.empty(); }
    // false when a line of the file could not be read (and so every change counts as made).
    bool isReadable() const { return readable_; }
    // Written through to the file before they return.
    void mark(Change change);
    void clear(Change change);
    void clearAll();

    // What the proxy settings held before the change, as the backend wrote it down
    // (`ProxyConfigBackend::previousSettings`), so that a later start can put it back. Cleared with
    // the last proxy change.
    const std::string& previousProxySettings() const { return previousProxySettings_; }
    void setPreviousProxySettings(const std::string& settings);

    // The adapters whose DNS server was changed and not handed back yet, as UTF-8 (a name an earlier
    // version wrote in the system's 8-bit code page is read as such). Empty while `has(Dns)`
    // holds when the record does not say which (unreadable, or kept by a run that did not name
    // them): then every physical adapter is to be reset.
    const std::vector<std::string>& dnsAdapters() const { return dnsAdapters_; }
    // Replaces the adapters, the DNS change with them. An empty list ends a change of named adapters
    // and leaves one of unknown adapters as it is: only its successful reset (`clear`) ends that.
    void setDnsAdapters(const std::vector<std::string>& adapters);

    const QString& filePath() const { return filePath_; }

private:
    void load();
    bool loadLine(const QByteArray& line);
    void save() const;

    const QString filePath_;
    std::set<Change> changes_;
    std::vector<std::string> dnsAdapters_;
    std::string previousProxySettings_;
    bool readable_ = true;
};

}  // namespace tavonix::bridge
