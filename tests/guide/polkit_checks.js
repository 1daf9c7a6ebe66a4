// The example rule's answers: YES for the one account's local, active session
// powering off or restarting past other sessions, and no answer otherwise, so
// that polkit's own defaults decide.
function subject(user, local, active, groups) {
    return {
        user: user, local: local, active: active,
        isInGroup: function (group) { return (groups || []).indexOf(group) >= 0; }
    };
}
var poweroff = "org.freedesktop.login1.power-off-multiple-sessions";
var reboot = "org.freedesktop.login1.reboot-multiple-sessions";
var cases = [
    ["power-off past other sessions", poweroff, subject("op", true, true), "yes"],
    ["restart past other sessions", reboot, subject("op", true, true), "yes"],
    ["another user", poweroff, subject("guest", true, true), undefined],
    ["a remote session", poweroff, subject("op", false, true), undefined],
    ["an inactive session", poweroff, subject("op", true, false), undefined],
    ["past an inhibitor", "org.freedesktop.login1.power-off-ignore-inhibit", subject("op", true, true), undefined],
    ["anything else", "org.freedesktop.udisks2.filesystem-mount", subject("op", true, true), undefined]
];
if (rules.length !== 1)
    throw new Error("the example adds " + rules.length + " rules, not one");
var failed = 0;
for (var i = 0; i < cases.length; ++i) {
    var c = cases[i];
    var answer = rules[0]({ id: c[1] }, c[2]);
    if (answer !== c[3]) {
        print("FAIL " + c[0] + ": " + answer + ", expected " + c[3]);
        ++failed;
    } else {
        print("PASS " + c[0]);
    }
}
if (failed)
    throw new Error(failed + " of " + cases.length + " cases failed");
