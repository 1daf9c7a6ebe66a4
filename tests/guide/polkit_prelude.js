// What polkit hands a rules file: polkit.addRule and polkit.Result.
var rules = [];
var polkit = {
    Result: { YES: "yes", NO: "no", AUTH_ADMIN: "auth_admin", AUTH_SELF: "auth_self" },
    addRule: function (rule) { rules.push(rule); }
};
