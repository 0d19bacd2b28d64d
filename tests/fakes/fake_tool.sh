# The body shared by the fake tools in this folder, sourced by each after it
# defines default_answer (what to print when the test scripted nothing).
#
# With ORVEL_FAKE_DIR set, for a tool NAME in that directory:
#   NAME.calls   one record appended per call: the argument count and a line
#                feed, then each argument followed by a NUL byte;
#   NAME.out     printed, byte for byte, in place of the default answer;
#   NAME.status  the exit status (0 when missing);
#   NAME.hang    while it exists, the tool waits before it answers: a tool
#                that hangs until the test lets it go.
#   NAME.run     a shell script the tool runs, with its arguments, before it
#                answers, as a tool that changes the host would; when it
#                fails, so does the tool.
# Without ORVEL_FAKE_DIR the tool records nothing and gives its default answer.

fake_name=${0##*/}
fake_status=0
if [ -n "${ORVEL_FAKE_DIR:-}" ]; then
    fake_base=$ORVEL_FAKE_DIR/$fake_name
    {
        printf '%s\n' "$#"
        # printf with no arguments would still write one NUL.
        if [ "$#" -gt 0 ]; then
            printf '%s\0' "$@"
        fi
    } >>"$fake_base.calls"
    while [ -f "$fake_base.hang" ]; do
        sleep 0.1
    done
    if [ -f "$fake_base.run" ]; then
        sh "$fake_base.run" "$@" || exit
    fi
    if [ -f "$fake_base.status" ]; then
        read -r fake_status <"$fake_base.status"
    fi
    if [ -f "$fake_base.out" ]; then
        cat "$fake_base.out"
        exit "$fake_status"
    fi
fi
default_answer "$@"
exit "$fake_status"
