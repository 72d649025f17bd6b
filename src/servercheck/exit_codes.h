// The operator's checks' exit codes, as monitoring plugins (Nagios, Icinga, Zabbix) read them:
// each program's usage says which of its findings gives which.
#pragma once

constexpr int exitOk = 0;       // all good
constexpr int exitWarning = 1;  // something to look at while players still get in
constexpr int exitCritical = 2; // players cannot get in
constexpr int exitUnknown = 3;  // the check could not find out
