#pragma once

#include <QString>

namespace tavonix::runner {

// Takes the instance's name for this user before the listener opens on it, and fails when anyone
// holds it already. Windows: pipe names are machine-wide, and Qt's listener adds pipe instances to a
// name another user created first, so the claim creates the first instance itself
// (FILE_FLAG_FIRST_PIPE_INSTANCE, this user only) and keeps it until the listener's own instances
// hold the name. Linux: the name lies in a folder only this user can write, so there is nothing to
// take.
class InstanceNameClaim {
public:
    explicit InstanceNameClaim(const QString& serverName);
    InstanceNameClaim(const InstanceNameClaim&) = delete;
    InstanceNameClaim& operator=(const InstanceNameClaim&) = delete;
    ~InstanceNameClaim();

    bool held() const { return held_; }

private:
    bool held_ = false;
    void* firstInstance_ = nullptr;
    void* ownEnd_ = nullptr;
};

}  // namespace tavonix::runner
