/*
 * Reads, writes and removes the marker file, a JSON object with four keys. Reading rejects
 * anything that is not an object with every key present and correctly typed, or that has a pid of
 * zero or below. Writing goes through a save file, so an interrupted write leaves the previous
 * file intact.
 */
#include "vpn_engine/CoreMarker.h"

#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

namespace vu {

std::optional<CoreMarker> CoreMarker::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the first 64 KiB are read; a longer file is cut off, fails to parse, and counts as
    // absent.
    const QByteArray bytes = file.read(64 * 1024);
    const auto value = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    const auto pid = value.find("pid");
    const auto startTime = value.find("startTime");
    const auto executable = value.find("executable");
    const auto proxyOn = value.find("proxyOn");
    if (pid == value.end() || !pid->is_number_integer() || startTime == value.end() || !startTime->is_number_unsigned()
        || executable == value.end() || !executable->is_string() || proxyOn == value.end() || !proxyOn->is_boolean())
        return std::nullopt;
    CoreMarker marker;
    marker.core.pid = pid->get<qint64>();
    marker.core.startTime = startTime->get<quint64>();
    marker.core.executable = QString::fromStdString(executable->get<std::string>());
    marker.proxyOn = proxyOn->get<bool>();
    // A pid of zero or below names no real process, so such a marker is treated as absent.
    if (marker.core.pid <= 0)
        return std::nullopt;
    return marker;
}

bool CoreMarker::write(const QString &path) const
{
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["pid"] = core.pid;
    value["startTime"] = core.startTime;
    value["executable"] = core.executable.toStdString();
    value["proxyOn"] = proxyOn;
    const std::string text = value.dump();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text.data(), qint64(text.size()));
    // Commit moves the written content over the target; its result becomes the method's result, so
    // an earlier write failure surfaces here as false.
    return file.commit();
}

void CoreMarker::remove(const QString &path)
{
    QFile::remove(path);
}

} // namespace vu
