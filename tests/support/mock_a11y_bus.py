# A python3-dbusmock template: the accessibility bus launcher on a session
# bus, org.a11y.Bus at /org/a11y/bus, with accessibility switched on.
# Parameters: "address", what GetAddress gives; "stall", seconds that
# GetAddress takes before it answers (the whole mock answers nothing
# meanwhile).

import time

import dbus

BUS_NAME = 'org.a11y.Bus'
MAIN_OBJ = '/org/a11y/bus'
MAIN_IFACE = 'org.a11y.Bus'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.stall = float(parameters.get('stall', 0))
    mock.a11y_address = parameters.get('address', '')
    mock.AddMethod(MAIN_IFACE, 'GetAddress', '', 's',
                   'time.sleep(self.stall); ret = self.a11y_address')
    mock.AddProperties('org.a11y.Status', {
        'IsEnabled': dbus.Boolean(True),
        'ScreenReaderEnabled': dbus.Boolean(False),
    })
