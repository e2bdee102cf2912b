#pragma once

// Unary gRPC calls over one HTTP/2 connection in clear text, started with prior knowledge as gRPC servers
// without TLS expect. All calls go out at once, one stream each, so a run costs one round trip.

#include <string>
#include <vector>

#include "Connection.h"

namespace statsreader {

struct UnaryCall
{
    std::string path; // "/<package>.<Service>/<Method>"
    std::string request; // the serialized request message

    // Set by runUnaryCalls: the serialized reply message, or why there is none, in words that can follow
    // "the statistics API at <endpoint> " and never end in a number.
    std::string reply;
    std::string failure;
};

// Runs the calls until each has its reply or the deadline passes. Every call that did not end with
// grpc-status 0 and exactly one uncompressed message gets a failure.
void runUnaryCalls(Connection &connection, const std::string &authority, std::vector<UnaryCall> &calls,
    Clock::time_point deadline);

// The words used for an API that did not answer at all (nothing accepted, or no reply in time).
inline constexpr const char *noAnswer = "did not answer";

} // namespace statsreader
