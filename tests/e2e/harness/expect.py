"""Texts and margins that several test files expect of the client."""

# The rejection of a pane command without a bind of this page.
NEEDS_LEASE = "需要岚舟外贸工具 会话授权。"

# Each handed-over URL reaches the recording file through a handler process of
# its own. A URL handed over before the final sentinel may still be on its way
# when the sentinel has landed; this margin lets it land too, so a URL that
# should never arrive is caught.
HANDLER_SETTLE_S = 0.3


def refused(command: str) -> str:
    """The rejection of a command the calling document may not run."""
    return f"Command {command} not allowed by ACL"
