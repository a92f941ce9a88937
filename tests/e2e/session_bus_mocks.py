#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Drives the mocked logind of a process test on its private system bus:
#   session_bus_mocks.py ADDRESS sleep 1|0     emit PrepareForSleep(true/false)
#   session_bus_mocks.py ADDRESS inhibitors    print how many inhibitors are held
#   session_bus_mocks.py ADDRESS owned NAME    exit 0 once NAME has an owner
import sys

import dbus

address, command = sys.argv[1], sys.argv[2]
bus = dbus.bus.BusConnection(address)
if command == "owned":
    sys.exit(0 if bus.name_has_owner(sys.argv[3]) else 1)
logind = bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1")
if command == "sleep":
    logind.EmitSignal("org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                      [dbus.Boolean(sys.argv[3] == "1")], dbus_interface="org.freedesktop.DBus.Mock")
elif command == "inhibitors":
    held = logind.ListInhibitors(dbus_interface="org.freedesktop.login1.Manager")
    print(len([i for i in held if i[0] == "sleep" and i[3] == "delay"]))
else:
    sys.exit(2)
