#pragma once

// What ERP pages see of the client, written once: the names the page bridge
// is built with, every command with its arguments and the messages it can
// answer, and the assist command's actions, request object, limits and
// statuses. The command table, the command bodies, the page scripts (written
// at build time by korvel_contract_tool), the tests, the fuzz targets and the
// check of the guide and the TypeScript declarations all read this header;
// nothing else spells these values.
//
// Only the standard library here: the build-time tool includes this header
// without the rest of the client.

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>

namespace korvel::contract {

// ---------------------------------------------------------------- names

// The message handler through which the page bridge reaches the client.
inline constexpr std::string_view handler_name = "korvel";
// The label of the main window's web view, the only view that may call
// commands.
inline constexpr std::string_view main_view_label = "main";
// The two ERP pages that manage saved logins.
inline constexpr std::string_view login_path = "/login";
inline constexpr std::string_view change_password_path = "/change-password";
// The ERP page that hosts the WhatsApp pane.
inline constexpr std::string_view workspace_path = "/whatsapp";
// The label of the pane's web view; at most one web view carries it.
inline constexpr std::string_view pane_label = "korvel-whatsapp-web";
// The event the client dispatches on the window of the page that made the
// pane: a CustomEvent whose detail is false when a WhatsApp Web page starts
// loading in the pane and true when it has finished.
inline constexpr std::string_view whatsapp_load_event = "korvel-whatsapp-load";

// The page globals the bridge defines on ERP pages.
inline constexpr std::string_view version_global = "__KORVEL_DESKTOP_VERSION__";
inline constexpr std::string_view saved_logins_global = "__KORVEL_SAVED_LOGINS__";
inline constexpr std::string_view whatsapp_global = "__KORVEL_WHATSAPP_NATIVE__";
inline constexpr std::array<std::string_view, 3> globals = {version_global, saved_logins_global,
                                                            whatsapp_global};

// ---------------------------------------------------------------- messages

// The user-facing messages, handed to the page unchanged.
namespace messages {

// Any command whose page went away (reloaded, or its web process ended)
// before the answer came.
inline constexpr std::string_view page_gone = "页面已重新加载，操作未完成，请重试。";

inline constexpr std::string_view invalid_email = "请选择有效的登录邮箱。";
inline constexpr std::string_view password_refused = "密码无法保存到系统密码存储。";
inline constexpr std::string_view login_page_only = "只可在岚舟桌面登录页面管理已保存账号。";
inline constexpr std::string_view store_unavailable = "系统密码存储暂不可用。";

inline constexpr std::string_view bind_caller_refused = "当前窗口无法授权 WhatsApp 浏览器。";
inline constexpr std::string_view bind_service_unavailable = "岚舟授权服务暂不可用";
inline constexpr std::string_view bind_session_expired = "岚舟会话授权已失效，请重新登录。";
inline constexpr std::string_view bind_answer_unreadable = "无法读取岚舟授权服务";
inline constexpr std::string_view bind_profile_invalid = "岚舟授权状态无效";
inline constexpr std::string_view bind_lease_invalid = "岚舟授权时限无效";
inline constexpr std::string_view bind_left_workspace = "请返回客户会话中心";
inline constexpr std::string_view browser_failed = "浏览器操作失败";
inline constexpr std::string_view bind_session_switched = "岚舟会话已切换，请重新连接。";
inline constexpr std::string_view bind_close_failed = "无法关闭上一账号的 WhatsApp 窗口";

inline constexpr std::string_view view_caller_refused = "当前窗口无法访问 WhatsApp 浏览器。";
inline constexpr std::string_view view_lease_required = "需要岚舟外贸工具 会话授权。";
inline constexpr std::string_view view_unknown_action = "无法识别浏览器操作。";
inline constexpr std::string_view view_geometry_invalid = "WhatsApp 显示区域尺寸无效。";
inline constexpr std::string_view view_covers_invalid = "WhatsApp 覆盖区域无效。";
inline constexpr std::string_view view_address_invalid = "WhatsApp 地址无效";
inline constexpr std::string_view view_profile_invalid = "授权档案无效";

// Without the final "。" of the view's message.
inline constexpr std::string_view assist_access_refused = "当前窗口无法访问 WhatsApp 浏览器";
inline constexpr std::string_view assist_invalid_action = "无效的会话辅助操作";
inline constexpr std::string_view assist_invalid_language = "无效的会话语言";
inline constexpr std::string_view assist_invalid_items = "译文数据无效";
inline constexpr std::string_view assist_invalid_attachment = "附件无法交给 WhatsApp";
inline constexpr std::string_view assist_invalid_voice_note = "请选择有效的 MP3 语音文件";
inline constexpr std::string_view assist_unreadable = "无法读取当前 WhatsApp 会话";
inline constexpr std::string_view assist_timed_out = "读取会话超时";
inline constexpr std::string_view assist_too_large = "会话辅助返回的数据过大";

}  // namespace messages

// The shell's own refusals, in English for the page's developers: the call
// is refused with "Command " + name + one of the suffixes.
inline constexpr std::string_view command_prefix = "Command ";
inline constexpr std::string_view not_allowed_suffix = " not allowed by ACL";
inline constexpr std::string_view not_found_suffix = " not found";
inline constexpr std::string_view failed_suffix = " failed";

// ---------------------------------------------------------------- arguments

// The JSON type an argument must have. `covers` is an array whose elements
// are arrays of exactly four numbers; `any` is any JSON value.
enum class Type { string, number, boolean, array, covers, any };

// What a limit counts: UTF-8 bytes, characters (Unicode scalar values),
// array elements, or the number itself.
enum class Unit { none, bytes, characters, elements, value };

// The bounds a command body enforces on an argument, both included. The
// decoder checks only the type; each body answers its own message for a
// value out of bounds.
struct Limit {
  double least = 0;
  double most = std::numeric_limits<double>::infinity();
  Unit unit = Unit::none;
};

// One member of a command's argument object. Optional members may be absent
// or null.
struct Argument {
  std::string_view member;
  Type type;
  bool required;
  Limit limit{};
};

inline constexpr double max_extent = 16000;  // logical points
inline constexpr double min_pane_size = 48;
inline constexpr std::size_t max_covers = 2;
inline constexpr std::size_t ticket_length = 64;
inline constexpr std::size_t max_password_bytes = 4096;

namespace arguments {

inline constexpr Argument email{"email", Type::string, true};
inline constexpr Argument password{"password", Type::string, true, {1, max_password_bytes, Unit::bytes}};
inline constexpr Argument ticket{"ticket", Type::string, true, {ticket_length, ticket_length, Unit::bytes}};

inline constexpr Argument view_action{"action", Type::string, true};
inline constexpr Argument x{"x", Type::number, false, {0, max_extent, Unit::value}};
inline constexpr Argument y{"y", Type::number, false, {0, max_extent, Unit::value}};
inline constexpr Argument width{"width", Type::number, false, {min_pane_size, max_extent, Unit::value}};
inline constexpr Argument height{"height", Type::number, false, {min_pane_size, max_extent, Unit::value}};
inline constexpr Argument covers{"covers", Type::covers, false, {0, max_covers, Unit::elements}};
inline constexpr Argument user_agent{"userAgent", Type::string, false};

}  // namespace arguments

// ---------------------------------------------------------------- the assist command

namespace assist {

// The accepted actions, exact and case-sensitive.
inline constexpr std::string_view login_status = "login-status";
inline constexpr std::string_view logout_status = "logout-status";
inline constexpr std::string_view logout = "logout";
inline constexpr std::string_view voice_attachment_status = "voice-attachment-status";
inline constexpr std::string_view snapshot = "snapshot";
inline constexpr std::string_view translate_draft = "translate-draft";
inline constexpr std::string_view annotate = "annotate";
inline constexpr std::string_view attach = "attach";
inline constexpr std::string_view prepare_voice_note = "prepare-voice-note";
inline constexpr std::string_view fill = "fill";
inline constexpr std::string_view video_chunk = "video-chunk";
inline constexpr std::string_view audio = "audio";

// Limits of the request, each in its unit.
inline constexpr std::size_t max_key_bytes = 850;
inline constexpr std::size_t max_id_bytes = 180;
inline constexpr std::size_t max_text_chars = 8192;
inline constexpr std::size_t max_items = 48;
inline constexpr std::size_t max_item_id_bytes = max_id_bytes;
inline constexpr std::size_t max_item_text_chars = 100000;
inline constexpr std::size_t max_name_chars = 255;
inline constexpr std::size_t max_type_bytes = 120;
inline constexpr std::size_t max_data_bytes = 11184812;  // the Base64 text of 8 MiB
// The answer: how long the command waits for it, and its largest size in
// bytes of JSON text.
inline constexpr std::size_t answer_wait_ms = 5000;
inline constexpr std::size_t max_answer_bytes = 12 * 1024 * 1024;

inline constexpr std::string_view default_language = "zh";
inline constexpr std::string_view traditional_chinese = "zh-Hant";
// The item parts a translation may be shown under.
inline constexpr std::array<std::string_view, 2> item_parts = {"body", "quote"};
// A voice note is an MP3 clip.
inline constexpr std::string_view voice_note_type = "audio/mpeg";
inline constexpr std::string_view voice_note_suffix = ".mp3";
// A draft of what the user is typing in the ERP page: its write hands the
// keyboard focus back to the page.
inline constexpr std::string_view typing_draft_prefix = "typing-";

// The command's arguments, in decoding order.
inline constexpr Argument action_argument{"action", Type::string, true};
inline constexpr Argument key_argument{"key", Type::string, false, {0, max_key_bytes, Unit::bytes}};
inline constexpr Argument id_argument{"id", Type::string, false, {0, max_id_bytes, Unit::bytes}};
inline constexpr Argument text_argument{"text", Type::string, false, {0, max_text_chars, Unit::characters}};
inline constexpr Argument items_argument{"items", Type::array, false, {0, max_items, Unit::elements}};
inline constexpr Argument file_argument{"file", Type::any, false};
inline constexpr Argument observe_audio_argument{"observeAudio", Type::boolean, false};
inline constexpr Argument language_argument{"language", Type::string, false};

// The assist argument object, every member always present, in this order;
// resolveContactNumber is always false (the page cannot set it).
inline constexpr std::string_view resolve_contact_number = "resolveContactNumber";
inline constexpr std::array<std::string_view, 9> request_members = {
    action_argument.member,        key_argument.member,    id_argument.member,
    text_argument.member,          items_argument.member,  file_argument.member,
    observe_audio_argument.member, resolve_contact_number, language_argument.member};
// The members of a translation item and of an attachment that the checks
// read (other members of an item pass through).
inline constexpr std::array<std::string_view, 6> item_members = {"id",       "part",   "text",
                                                                 "original", "source", "stamp"};
inline constexpr std::array<std::string_view, 3> file_members = {"name", "type", "data"};
// The voice status probe's argument object.
inline constexpr std::array<std::string_view, 3> probe_members = {key_argument.member, id_argument.member,
                                                                  text_argument.member};

// Statuses any action may answer: the command's own when the pane has no
// loaded WhatsApp Web page, and the script's when its page is elsewhere.
inline constexpr std::string_view no_chat = "no-chat";
inline constexpr std::string_view unavailable = "unavailable";
inline constexpr std::string_view chat_changed = "chat-changed";
inline constexpr std::array<std::string_view, 2> any_action_statuses = {no_chat, unavailable};

// A voice-note operation as "voice-attachment-status" reports it.
inline constexpr std::array<std::string_view, 13> voice_operation_statuses = {
    "pending",      "voice-preview", "cancelled",         "check-recording",      "chat-changed",
    "draft-exists", "mic-missing",   "media-unavailable", "recorder-unavailable", "pause-missing",
    "too-long",     "decode-failed", "audio-blocked"};
inline constexpr std::array<std::string_view, 7> voice_phases = {
    "decode", "gesture", "starting", "waiting", "recorder", "recording", "review"};

// One action and the statuses its answer may carry besides
// `any_action_statuses`.
struct Action {
  std::string_view name;
  std::span<const std::string_view> statuses;
};

namespace statuses {
inline constexpr std::array<std::string_view, 3> login_status = {"signed-in", "signed-out", "checking"};
inline constexpr std::array<std::string_view, 2> logout = {"requested", "opening"};
inline constexpr std::array<std::string_view, 1> snapshot = {"active"};
inline constexpr std::array<std::string_view, 6> translate_draft = {
    "filled", "cleared", "draft-exists", "draft-changed", "no-composer", chat_changed};
inline constexpr std::array<std::string_view, 2> annotate = {"annotated", chat_changed};
inline constexpr std::array<std::string_view, 3> attach = {"dispatched", "no-composer", chat_changed};
inline constexpr std::array<std::string_view, 4> fill = {"filled", "no-composer", "draft-exists",
                                                         chat_changed};
inline constexpr std::array<std::string_view, 4> audio = {"loading", "ready", "large-video", chat_changed};
inline constexpr std::array<std::string_view, 3> video_chunk = {"loading", "ready", chat_changed};
inline constexpr std::array<std::string_view, 6> prepare_voice_note = {
    "pending", "busy", "media-unavailable", "draft-exists", "mic-missing", chat_changed};
}  // namespace statuses

// Every action, in the order of the command's checks.
inline constexpr std::array<Action, 12> actions = {{
    {login_status, statuses::login_status},
    {logout_status, statuses::logout},
    {logout, statuses::logout},
    {voice_attachment_status, voice_operation_statuses},
    {snapshot, statuses::snapshot},
    {translate_draft, statuses::translate_draft},
    {annotate, statuses::annotate},
    {attach, statuses::attach},
    {prepare_voice_note, statuses::prepare_voice_note},
    {fill, statuses::fill},
    {video_chunk, statuses::video_chunk},
    {audio, statuses::audio},
}};

[[nodiscard]] constexpr const Action* find_action(std::string_view name) {
  for (const Action& action : actions)
    if (action.name == name) return &action;
  return nullptr;
}

}  // namespace assist

// ---------------------------------------------------------------- the commands

// One command as pages see it: its name, its arguments in decoding order, and
// the user-facing messages its promise can reject with (besides the shell's
// own refusals and `messages::page_gone`, which any call can meet).
struct Command {
  std::string_view name;
  std::span<const Argument> arguments;
  std::span<const std::string_view> messages;
};

namespace schemas {
namespace m = messages;
namespace a = assist;
namespace arg = arguments;

inline constexpr std::array<Argument, 0> none{};
inline constexpr std::array<Argument, 1> email_only = {arg::email};
inline constexpr std::array<Argument, 2> email_and_password = {arg::email, arg::password};
inline constexpr std::array<Argument, 1> bind = {arg::ticket};
inline constexpr std::array<Argument, 7> view = {arg::view_action, arg::x,      arg::y,         arg::width,
                                                 arg::height,      arg::covers, arg::user_agent};
inline constexpr std::array<Argument, 8> assist = {
    a::action_argument, a::key_argument,           a::id_argument,      a::text_argument, a::items_argument,
    a::file_argument,   a::observe_audio_argument, a::language_argument};

inline constexpr std::array<std::string_view, 2> list_messages = {m::login_page_only, m::store_unavailable};
inline constexpr std::array<std::string_view, 3> read_messages = {m::invalid_email, m::login_page_only,
                                                                  m::store_unavailable};
inline constexpr std::array<std::string_view, 4> write_messages = {m::invalid_email, m::password_refused,
                                                                   m::login_page_only, m::store_unavailable};
inline constexpr std::array<std::string_view, 10> bind_messages = {
    m::bind_caller_refused,   m::bind_service_unavailable, m::bind_session_expired, m::bind_answer_unreadable,
    m::bind_profile_invalid,  m::bind_lease_invalid,       m::bind_left_workspace,  m::browser_failed,
    m::bind_session_switched, m::bind_close_failed};
inline constexpr std::array<std::string_view, 8> view_messages = {
    m::view_caller_refused,   m::browser_failed,      m::view_lease_required,  m::view_unknown_action,
    m::view_geometry_invalid, m::view_covers_invalid, m::view_address_invalid, m::view_profile_invalid};
inline constexpr std::array<std::string_view, 9> assist_messages = {
    m::assist_access_refused, m::assist_invalid_action,     m::assist_invalid_language,
    m::assist_invalid_items,  m::assist_invalid_attachment, m::assist_invalid_voice_note,
    m::assist_unreadable,     m::assist_timed_out,          m::assist_too_large};
}  // namespace schemas

inline constexpr Command saved_logins{"saved_logins", schemas::none, schemas::list_messages};
inline constexpr Command saved_login_read{"saved_login_read", schemas::email_only, schemas::read_messages};
inline constexpr Command saved_login_write{"saved_login_write", schemas::email_and_password,
                                           schemas::write_messages};
inline constexpr Command saved_login_remove{"saved_login_remove", schemas::email_only,
                                            schemas::read_messages};
inline constexpr Command whatsapp_bind{"whatsapp_bind", schemas::bind, schemas::bind_messages};
inline constexpr Command whatsapp_view{"whatsapp_view", schemas::view, schemas::view_messages};
inline constexpr Command whatsapp_assist{"whatsapp_assist", schemas::assist, schemas::assist_messages};

// Every command, in the order of the command table.
inline constexpr std::array<const Command*, 7> commands = {
    &saved_logins,  &saved_login_read, &saved_login_write, &saved_login_remove,
    &whatsapp_bind, &whatsapp_view,    &whatsapp_assist};

}  // namespace korvel::contract
