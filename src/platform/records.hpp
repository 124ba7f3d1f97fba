// The platform's project, history and development-session records, read strictly from whole
// replies (see record_reader.hpp for the rules).
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

struct TembrixProject {
    std::string slug;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> exe;
    std::optional<std::string> html;
    std::optional<std::string> web;
    std::optional<std::string> portalUrl;
    std::optional<std::string> created_at;
};

struct TembrixProjectsResp {
    std::vector<TembrixProject> projects;
};

struct LogCommit {
    std::string hash;
    std::string author;
    std::string date;
    std::string message;
};

struct LogResp {
    std::vector<LogCommit> commits;
    std::int64_t total = 0;
};

struct DevStatus {
    std::string state;
    std::optional<std::string> detail;
    std::optional<std::string> updatedAt;
    bool building = false;
};

struct DevStatusResp {
    std::map<std::string, DevStatus> statuses;
};

struct DevSession {
    std::string project;
    std::string sid;
    std::string startedAt;
    bool attached = false;
    std::optional<std::string> lastActivityAt;
    std::string state;
    std::optional<std::string> detail;
    bool building = false;
    std::optional<std::string> stateUpdatedAt;
    std::optional<std::string> name;
};

struct DevSessionsResp {
    std::vector<DevSession> sessions;
};

// Each reads the complete body of a reply; the error text is for diagnostics only (callers
// answer "error decoding response body").
Result<TembrixProjectsResp> read_projects_resp(std::string_view body);
Result<LogResp> read_log_resp(std::string_view body);
Result<DevStatusResp> read_dev_status_resp(std::string_view body);
Result<DevSessionsResp> read_dev_sessions_resp(std::string_view body);

} // namespace qv::platform
