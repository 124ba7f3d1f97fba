#include "platform/records.hpp"

#include "platform/record_reader.hpp"

namespace qv::platform {
namespace {

    std::vector<MemberSpec> describe_project(TembrixProject& p)
    {
        return {
            text_member("slug", true, p.slug),
            text_member("name", true, p.name),
            optional_text_member("description", p.description),
            optional_text_member("exe", p.exe),
            optional_text_member("html", p.html),
            optional_text_member("web", p.web),
            optional_text_member("portalUrl", p.portalUrl),
            optional_text_member("created_at", p.created_at),
        };
    }

    std::vector<MemberSpec> describe_projects_resp(TembrixProjectsResp& r)
    {
        return { array_member<TembrixProject>("projects", true, r.projects, describe_project) };
    }

    std::vector<MemberSpec> describe_commit(LogCommit& c)
    {
        return {
            text_member("hash", true, c.hash),
            text_member("author", true, c.author),
            text_member("date", true, c.date),
            text_member("message", true, c.message),
        };
    }

    std::vector<MemberSpec> describe_log_resp(LogResp& r)
    {
        return {
            array_member<LogCommit>("commits", true, r.commits, describe_commit),
            whole_member("total", true, r.total),
        };
    }

    std::vector<MemberSpec> describe_status(DevStatus& s)
    {
        return {
            text_member("state", true, s.state),
            optional_text_member("detail", s.detail),
            optional_text_member("updatedAt", s.updatedAt),
            boolean_member("building", false, s.building),
        };
    }

    std::vector<MemberSpec> describe_status_resp(DevStatusResp& r)
    {
        return { map_member<DevStatus>("statuses", true, r.statuses, describe_status) };
    }

    std::vector<MemberSpec> describe_session(DevSession& s)
    {
        return {
            text_member("project", true, s.project),
            text_member("sid", false, s.sid),
            text_member("startedAt", true, s.startedAt),
            boolean_member("attached", false, s.attached),
            optional_text_member("lastActivityAt", s.lastActivityAt),
            text_member("state", false, s.state),
            optional_text_member("detail", s.detail),
            boolean_member("building", false, s.building),
            optional_text_member("stateUpdatedAt", s.stateUpdatedAt),
            optional_text_member("name", s.name),
        };
    }

    std::vector<MemberSpec> describe_sessions_resp(DevSessionsResp& r)
    {
        return { array_member<DevSession>("sessions", true, r.sessions, describe_session) };
    }

} // namespace

Result<TembrixProjectsResp> read_projects_resp(std::string_view body)
{
    return read_record_reply<TembrixProjectsResp>(body, describe_projects_resp);
}

Result<LogResp> read_log_resp(std::string_view body) { return read_record_reply<LogResp>(body, describe_log_resp); }

Result<DevStatusResp> read_dev_status_resp(std::string_view body)
{
    return read_record_reply<DevStatusResp>(body, describe_status_resp);
}

Result<DevSessionsResp> read_dev_sessions_resp(std::string_view body)
{
    return read_record_reply<DevSessionsResp>(body, describe_sessions_resp);
}

} // namespace qv::platform
