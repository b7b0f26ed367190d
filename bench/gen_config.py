"""Deterministic generator of large spooler configurations for bench/run.

Two kinds of configuration, each a pair of profile files:

- listing: `printers` printers with four queues each and two drivers each,
  spread over both profiles so that the printer list is a merge of the two
  (a quarter of the printers live in the user profile, half of those
  overriding a system-profile printer of the same name);
- backup: one printer, BigPrn, whose printer-properties application holds
  `keys` items of 64 to 2,048 bytes, beside a spooler configuration of
  `keys` / 10 printers that all share BigPrn's queue SharedQ, so that the
  queue record's printer list grows with the configuration too.

Each generator returns what the program must produce from its files, so that
bench/run can check the output of the code it times.
"""

import random

PRINTER_APP = "QX_SPOOLER_PRINTER"
QUEUE_APP = "QX_SPOOLER_QUEUE"
QUEUE_DD_APP = "QX_SPOOLER_QUEUE_DD"
QUEUE_DDDATA_APP = "QX_SPOOLER_QUEUE_DDDATA"

DRIVER_COUNT = 40
QUEUE_SUFFIXES = "abcd"
UNMATCHED_DRIVER = "---------"
STRING_BYTES = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 =,;\"\\\x82\x90\xC4"


def _quote(raw):
    """A quoted profile name or string for the bytes raw (no NUL)."""
    out = bytearray(b'"')
    for byte in raw:
        if byte == 0x22:
            out += b'\\"'
        elif byte == 0x5C:
            out += b"\\\\"
        elif byte < 0x20 or byte == 0x7F or byte >= 0x80 and byte % 3 == 0:
            out += b"\\x%02X" % byte
        else:
            out.append(byte)
    out += b'"'
    return bytes(out)


def _string_item(name, value):
    return b"%s = %s\n" % (name, _quote(value))


def _hex_item(name, data, spaced):
    spelled = data.hex(" ") if spaced else data.hex()
    return b"%s = hex: %s\n" % (name, spelled.upper().encode())


def _printer_name(i):
    return "PRN%05d" % i


def _queue_name(i, q):
    return "Q%05d%s" % (i, QUEUE_SUFFIXES[q])


def _driver_name(n):
    return "DRIVER%02d" % (n % DRIVER_COUNT)


def _listing_printer(i, in_user):
    """Printer definition, and the queue driver values of its queues."""
    first = _driver_name(i * 7 + (3 if in_user else 0))
    second = _driver_name(i * 7 + 11)
    queues = [_queue_name(i, q) for q in range(len(QUEUE_SUFFIXES))]
    values = [first if q % 2 == 0 else second for q in range(len(queues))]
    if i % 50 == 7:
        values[3] = "OTHER99"  # a queue whose driver its printer lacks
    definition = "LPT%d;%s,%s;%s;Printer %d, floor %d" % (
        i % 4 + 1, first, second, ",".join(queues), i, i % 12)
    return definition, queues, values


def _row(printer, queue, driver):
    return "%-8s\t%-8s\t%s\n" % (printer, queue, driver)


def write_listing(directory, printers):
    """Writes system.prf and user.prf for the listing; returns their paths
    and the rows the listing must print."""
    system = {PRINTER_APP: [], QUEUE_APP: [], QUEUE_DD_APP: []}
    user = {PRINTER_APP: [], QUEUE_APP: [], QUEUE_DD_APP: []}
    user_order, system_order, shown = [], [], {}
    for i in range(printers):
        in_user = i % 4 == 1
        also_system = i % 8 == 1
        profiles = []
        if in_user:
            profiles.append((user, True))
            user_order.append(i)
        if not in_user or also_system:
            profiles.append((system, False))
            if not in_user:
                system_order.append(i)
        for sections, is_user in profiles:
            definition, queues, values = _listing_printer(i, is_user)
            if is_user or not in_user:
                shown[i] = (queues, values, definition)
            name = _printer_name(i).encode()
            sections[PRINTER_APP].append(_string_item(name, definition.encode()))
            for q, (queue, value) in enumerate(zip(queues, values)):
                qname = queue.encode()
                descriptor = "Queue %s of printer %d;%d;0;0;;PMPRINT;" % (queue, i, q + 3)
                sections[QUEUE_APP].append(_string_item(qname, descriptor.encode()))
                sections[QUEUE_DD_APP].append(_string_item(qname, (value + ";").encode()))

    paths = {}
    for label, sections in (("system", system), ("user", user)):
        path = "%s/%s.prf" % (directory, label)
        with open(path, "wb") as f:
            f.write(b"# Generated %s profile: %d printers\n" % (label.encode(), printers))
            for app, items in sections.items():
                f.write(b"\n[%s]\n" % app.encode())
                f.writelines(items)
        paths[label] = path

    rows = []
    for i in user_order + system_order:
        queues, values, definition = shown[i]
        drivers = definition.split(";")[1].split(",")
        for queue, value in zip(queues, values):
            rows.append(_row(_printer_name(i), queue,
                             value if value in drivers else UNMATCHED_DRIVER))
    return paths, "".join(rows)


BACKUP_PRINTER = "BigPrn"
BACKUP_QUEUE = "SharedQ"
BACKUP_DRIVER = "BIGDRV"


def _property_key(k):
    if k % 5 == 0:
        return _quote(b"Tray %d \"setting\"" % k), b"Tray %d \"setting\"" % k
    name = b"Setting%06d" % k
    return name, name


def _property_value(rng, k):
    """Profile text and the item's bytes for key k: 64 to 2,048 bytes."""
    size = rng.randint(64, 2048)
    if k % 8 == 3:
        text = bytes(rng.choices(STRING_BYTES, k=size - 1))
        return _quote(text), text + b"\0"
    data = rng.randbytes(size)
    spelled = data.hex(" ") if k % 2 else data.hex()
    return b"hex: " + spelled.upper().encode(), data


def write_backup(directory, keys):
    """Writes system.prf and user.prf for the backup; returns their paths, the
    command-line arguments, and the printer-properties items in key order."""
    rng = random.Random(0x5EED + keys)
    printers = max(1, keys // 10)
    out = bytearray(b"# Generated system profile: %d printer-properties keys\n" % keys)

    out += b"\n[%s]\n" % PRINTER_APP.encode()
    out += _string_item(BACKUP_PRINTER.encode(),
                        b"LPT1;%s,DRIVER01;%s,BigQ;Printer with many properties" %
                        (BACKUP_DRIVER.encode(), BACKUP_QUEUE.encode()))
    for i in range(printers):
        out += _string_item(_printer_name(i).encode(), b"LPT2;DRIVER%02d;%s,%s;Shared %d" % (
            i % DRIVER_COUNT, _queue_name(i, 0).encode(), BACKUP_QUEUE.encode(), i))

    out += b"\n[%s]\n" % QUEUE_APP.encode()
    out += _string_item(BACKUP_QUEUE.encode(), b"Shared queue;5;0;1439;;PMPRINT;")
    out += _string_item(b"BigQ", b"Second queue;;;;;;")
    for i in range(printers):
        out += _string_item(_queue_name(i, 0).encode(), b"Queue %d;5;0;0;;PMPRINT;" % i)

    out += b"\n[%s]\n" % QUEUE_DD_APP.encode()
    out += _string_item(BACKUP_QUEUE.encode(), BACKUP_DRIVER.encode() + b";")
    out += _string_item(b"BigQ", b"DRIVER01;")
    for i in range(printers):
        out += _string_item(_queue_name(i, 0).encode(), b"DRIVER%02d;" % (i % DRIVER_COUNT))

    job_properties = rng.randbytes(4096)
    out += b"\n[%s]\n" % QUEUE_DDDATA_APP.encode()
    out += _hex_item(BACKUP_QUEUE.encode(), job_properties, True)

    items = []
    out += b"\n[QX_DD_%s,%s]\n" % (BACKUP_PRINTER.encode(), BACKUP_DRIVER.encode())
    for k in range(keys):
        written, name = _property_key(k)
        text, data = _property_value(rng, k)
        out += b"%s = %s\n" % (written, text)
        items.append((name, data))

    paths = {"system": "%s/system.prf" % directory, "user": "%s/user.prf" % directory}
    with open(paths["system"], "wb") as f:
        f.write(out)
    with open(paths["user"], "wb") as f:
        f.write(b"# Generated user profile\n[QX_DD_PRN00000,DRIVER00]\n")
        f.write(b"Resolution = hex: 58 02 58 02\nDuplex = \"on\"\n")
    arguments = ["%s.%s" % (BACKUP_PRINTER, BACKUP_QUEUE)]
    return paths, arguments, job_properties, items


# Names made to collide: the key hash as it was before it was keyed at each
# run. Its state after the first 8-byte word of a 16-byte name is xored with
# the second word just before the finishing mix, so choosing the second word
# as that state xor a fixed word gives every name one hash.
_MASK = (1 << 64) - 1
_LENGTH_MIX = 0x9E3779B97F4A7C15
_WORD_MIX = 0xD6E8FEB86659FD93
_COLLISION_TARGET = 0x5A5A5A5A5A5A5A5A
# Bytes a crafted name may not hold: it must be a quoted name, and stand in a
# printer definition's queue list.
_UNSAFE_NAME_BYTES = b"\0;,"


def _colliding_names(count):
    names, n = [], 0
    while len(names) < count:
        first = b"K%07d" % n
        n += 1
        state = ((16 * _LENGTH_MIX) ^ int.from_bytes(first, "little")) * _WORD_MIX & _MASK
        state ^= state >> 32
        name = first + (state ^ _COLLISION_TARGET).to_bytes(8, "little")
        if not any(b in _UNSAFE_NAME_BYTES for b in name):
            names.append(name)
    return names


def _random_names(count, rng):
    """Names of the crafted ones' shape: the same first word, a random second."""
    names, n = [], 0
    while len(names) < count:
        name = b"K%07d" % n + rng.randbytes(8)
        n += 1
        if not any(b in _UNSAFE_NAME_BYTES for b in name):
            names.append(name)
    return names


def write_crafted_listing(directory, count, crafted, sections):
    """Writes a system profile of `count` names made to share one slot of the
    unkeyed hash (crafted) or of random names of the same length (not):
    printers and their queues (the names in falling order, so that their
    tables are built at load), or that many sections of one item each
    (sections). Returns the paths and the rows the listing must print."""
    rng = random.Random(0xC0FFEE + count)
    names = _colliding_names(count) if crafted else _random_names(count, rng)
    names = sorted(names, reverse=True)
    out = bytearray(b"# Generated system profile: %d %s names\n" %
                    (count, b"crafted" if crafted else b"random"))
    rows = bytearray()
    if sections:
        for name in names:
            out += b"[%s]\nk = hex: 01\n" % _quote(name)
        out += b"[%s]\nP = \"LPT1;D;Q;\"\n[%s]\nQ = \"D;\"\n" % (
            PRINTER_APP.encode(), QUEUE_DD_APP.encode())
        rows += _row("P", "Q", "D").encode()
    else:
        out += b"[%s]\n" % PRINTER_APP.encode()
        for name in names:
            out += _string_item(_quote(name), b"LPT1;D;%s;" % name)
        out += b"[%s]\n" % QUEUE_DD_APP.encode()
        for name in names:
            out += _string_item(_quote(name), b"D;")
        for name in names:
            rows += b"%-8s\t%-8s\t%s\n" % (name, name, b"D")
    paths = {"system": "%s/system.prf" % directory, "user": "%s/user.prf" % directory}
    with open(paths["system"], "wb") as f:
        f.write(out)
    return paths, bytes(rows)


# Shapes that a profile's size alone does not tell: the index's memory must
# stay within a few times the file's size, whatever the file holds.
MEMORY_SHAPES = ("one-item sections", "repeated headers", "long keys", "tiny items",
                 "tiny items, piped")


def write_memory_shape(directory, shape):
    """Writes the system profile of one memory shape (a few tens of MB);
    returns its path. The listing of each prints no printer."""
    rng = random.Random(0x3E3 + MEMORY_SHAPES.index(shape))
    if shape == "one-item sections":
        # About 20 bytes for a section and its item.
        text = b"".join(b"[s%07d]\nk=hex: 01\n" % i for i in range(2_000_000))
    elif shape == "repeated headers":
        text = b"[A]\n" * 10_000_000 + b"k = hex: 01\n"
    elif shape == "long keys":
        text = b"[A]\n" + b"".join(b"%06d%s = hex: 01\n" % (i, b"k" * 512 * 1024)
                                   for i in range(64))
    else:
        # Items of 12 bytes in random order, so that their table is built at load.
        keys = list(range(2_000_000))
        rng.shuffle(keys)
        text = b"[T]\n" + b"".join(b'k%07d=""\n' % k for k in keys)
    path = "%s/system.prf" % directory
    with open(path, "wb") as f:
        f.write(text)
    return path


RESTORE_EXTRA_DRIVER = "EXTRADRV"
RESTORE_KEYS = 5


def write_restore_configuration(directory, printers):
    """Writes system.prf and user.prf for the directory restore: `printers`
    printers with one queue each, every one defined in the system profile
    with its queue, job properties and five printer-properties keys; a
    quarter also defined in the user profile (the same port and queue, one
    more driver). Returns their paths and the pairs, in the listing's order."""
    rng = random.Random(0x2E570 + printers)
    system = {PRINTER_APP: [], QUEUE_APP: [], QUEUE_DD_APP: [], QUEUE_DDDATA_APP: []}
    user_printers, properties = [], []
    for i in range(printers):
        name, queue = _printer_name(i).encode(), _queue_name(i, 0).encode()
        driver = _driver_name(i).encode()
        comment = b"Printer %d, floor %d" % (i, i % 12)
        system[PRINTER_APP].append(
            _string_item(name, b"LPT%d;%s;%s;%s" % (i % 4 + 1, driver, queue, comment)))
        if i % 4 == 1:
            user_printers.append(_string_item(name, b"LPT%d;%s,%s;%s;%s" % (
                i % 4 + 1, driver, RESTORE_EXTRA_DRIVER.encode(), queue, comment)))
        system[QUEUE_APP].append(_string_item(queue, b"Queue %d;%d;0;0;;PMPRINT;" % (i, i % 9 + 1)))
        system[QUEUE_DD_APP].append(_string_item(queue, driver + b";"))
        system[QUEUE_DDDATA_APP].append(_hex_item(queue, rng.randbytes(rng.randint(32, 96)), True))
        section = [b"\n[QX_DD_%s,%s]\n" % (name, driver)]
        for k in range(RESTORE_KEYS):
            if k % 2:
                value = _quote(bytes(rng.choices(STRING_BYTES, k=rng.randint(4, 40))))
            else:
                value = b"hex: " + rng.randbytes(rng.randint(8, 48)).hex(" ").encode()
            section.append(b"Key%d = %s\n" % (k, value))
        properties.append(b"".join(section))

    paths = {"system": "%s/system.prf" % directory, "user": "%s/user.prf" % directory}
    with open(paths["system"], "wb") as f:
        f.write(b"# Generated system profile: %d printers with one queue each\n" % printers)
        for app, items in system.items():
            f.write(b"\n[%s]\n" % app.encode())
            f.writelines(items)
        f.writelines(properties)
    with open(paths["user"], "wb") as f:
        f.write(b"# Generated user profile: %d printers\n\n[%s]\n" % (len(user_printers),
                                                                      PRINTER_APP.encode()))
        f.writelines(user_printers)
    order = [i for i in range(printers) if i % 4 == 1] + [i for i in range(printers) if i % 4 != 1]
    pairs = ["%s.%s" % (_printer_name(i), _queue_name(i, 0)) for i in order]
    return paths, pairs
