-- qelnet.lua: Wireshark / tshark dissector for the QEL card protocol.
--
-- Requests (PC to card) have EtherType 0xBADC, replies (card to PC) 0xA55A.
-- Both carry a 20-byte header (addresses, sequence byte, channel byte or
-- status word, length word, header checksum) and a payload of little-endian
-- 16-bit words. A reply is matched to its request by card ID and sequence
-- byte; the request tells how to read the reply's payload.
-- The wire reference: docs/protocol.md (sections 1-11).
--
--   tshark -r FILE.pcap -X lua_script:tools/wireshark/qelnet.lua -V
--   wireshark: copy to ~/.local/lib/wireshark/plugins/ (see README.md)
--
-- Display filters start with "qelnet." (qelnet.card == 3, qelnet.seq == 1,
-- qelnet.hdr_checksum.status == "bad", qelnet.item.address == 634, ...).

local qelnet = Proto("qelnet", "QEL card protocol")

local band, bor, rshift, lshift = bit32.band, bit32.bor, bit32.rshift, bit32.lshift

-- ---- Tables -----------------------------------------------------------------

local ETHERTYPE_REQUEST = 0xBADC
local ETHERTYPE_REPLY = 0xA55A
-- The Ethernet layer hands over the frame from byte 14 (after the EtherType):
-- bytes 14-19 of the header are at 0-5 here, payload word k at 6 + 2k.
-- Bytes 0-13 (addresses, EtherType) are read from the Ethernet layer's fields.
local HEADER_BYTES = 20
local TVB_START = 14
local PAYLOAD_AT = HEADER_BYTES - TVB_START
local MARKER = 0xFFA5
local CARD_ADDRESS_TAIL = { 0x21, 0x43, 0x65, 0x87, 0xA9 }

local CHANNELS = {
  [0] = "immediate",
  [1] = "card FIFO 1",
  [9] = "card FIFO 2",
  [10] = "card FIFO 3",
  [4] = "contour data",
  [2] = "service: register selection",
  [3] = "service: register data",
  [14] = "service: serial memory select line",
  [15] = "service: serial memory byte transfer",
}
-- Channel byte -> card FIFO number (1..3).
local FIFO_OF_CHANNEL = { [1] = 1, [9] = 2, [10] = 3 }

-- The request kind: the top three bits of a parameter payload's command word.
local KINDS = {
  [0] = "parameter read",
  [1] = "capture read",
  [2] = "parameter write",
  [3] = "event installation",
  [4] = "line",
  [5] = "arc-line",
  [6] = "line with velocities",
  [7] = "arc-line with velocities",
}
local KIND_READ, KIND_CAPTURE, KIND_WRITE, KIND_EVENT = 0, 1, 2, 3

-- Wait registers per card FIFO, all on axis 0: value, mask, watched address,
-- watched axis, time-out (32 bits). Writing the time-out register into a FIFO
-- makes the entry a wait command.
local WAIT_REGISTERS = {
  [1] = { value = 480, mask = 479, address = 490, axis = 491, timeout = 492 },
  [2] = { value = 359, mask = 360, address = 398, axis = 397, timeout = 399 },
  [3] = { value = 412, mask = 413, address = 451, axis = 450, timeout = 452 },
}

-- Parameters with a meaning of their own (on axis 0 where marked).
local PARAMETER_NAMES = {
  [634] = "axis count",
  [635] = "model word",
  [511] = "firmware word",
  [307] = "free parameter",
  [633] = "always 1 (timed waits watch it)",
  [513] = "clear, immediate",
  [521] = "clear, FIFO 1",
  [565] = "FIFO 2 fill / clear",
  [685] = "clear, FIFO 3",
  [519] = "clear, contour channel",
  [370] = "interpolation slot count",
}
for fifo, regs in pairs(WAIT_REGISTERS) do
  PARAMETER_NAMES[regs.value] = "FIFO " .. fifo .. " wait: value"
  PARAMETER_NAMES[regs.mask] = "FIFO " .. fifo .. " wait: mask"
  PARAMETER_NAMES[regs.address] = "FIFO " .. fifo .. " wait: watched address"
  PARAMETER_NAMES[regs.axis] = "FIFO " .. fifo .. " wait: watched axis"
  PARAMETER_NAMES[regs.timeout] = "FIFO " .. fifo .. " wait: time-out"
end
for slot = 0, 15 do PARAMETER_NAMES[371 + slot] = "interpolation axis of slot " .. slot end

-- Event word = kind base (bits 14-12, 10, 3, 2) OR condition mask (bits 15, 11-8, 1, 0).
local EVENT_BASE_BITS, EVENT_MASK_BITS = 0x740C, 0x8B03
local EVENT_KIND_BASE = {
  [0] = 0x0000, 0x0400, 0x0004, 0x0404, 0x1000, 0x1400, 0x1004, 0x1404, 0x2000, 0x2400, 0x2004, 0x2404,
  0x2008, 0x2408, 0x200C, 0x240C, 0x3000, 0x3004, 0x3008, 0x3400, 0x3404, 0x3408, 0x4000, 0x4400,
  0x4008, 0x4408, 0x6000, 0x6400, 0x6008, 0x6408, 0x7000, 0x7400, 0x7008, 0x7408,
}
local EVENT_COND_MASK = {
  [0] = 0x8000, 0x0A02, 0x0A00, 0x0B00, 0x0900, 0x0B01, 0x0901, 0x0900,
  0x0202, 0x0200, 0x0300, 0x0100, 0x0301, 0x0101, 0x0100,
}

-- Serial memory command bytes (first byte shifted after the select).
local FLASH_COMMANDS = {
  [0x06] = "write enable",
  [0x05] = "read status register",
  [0x02] = "page program",
  [0x0B] = "fast read",
  [0xD8] = "sector erase",
  [0xC7] = "chip erase",
  [0xAB] = "read electronic signature",
}

local function index_of(table, value)
  for i = 0, #table do
    if table[i] == value then return i end
  end
  return nil
end

-- ---- Fields -----------------------------------------------------------------

local F = {}
local function field(key, f)
  F[key] = f
  return f
end

field("direction", ProtoField.uint8("qelnet.direction", "Direction", base.DEC,
  { [0] = "request (PC to card)", [1] = "reply (card to PC)" }))
field("dst", ProtoField.ether("qelnet.dst", "Destination"))
field("src", ProtoField.ether("qelnet.src", "Source"))
field("card", ProtoField.uint8("qelnet.card", "Card ID", base.DEC))
field("seq", ProtoField.uint8("qelnet.seq", "Sequence byte", base.DEC))
field("channel", ProtoField.uint8("qelnet.channel", "Channel byte", base.DEC, CHANNELS))
field("byte15", ProtoField.uint8("qelnet.byte15", "Byte 15 (not examined)", base.HEX))
field("length", ProtoField.uint16("qelnet.length", "Length word", base.HEX))
field("length_payload", ProtoField.uint8("qelnet.length.payload", "Payload words (low byte)", base.DEC))
field("length_reply", ProtoField.uint8("qelnet.length.reply", "Reply words asked for (high byte)", base.DEC))
field("payload_words", ProtoField.uint16("qelnet.payload_words", "Payload words", base.DEC))
field("status", ProtoField.uint16("qelnet.status", "Status word", base.HEX))
field("status_retry", ProtoField.bool("qelnet.status.retry", "Bit 0: refused, may be sent again", 16, nil, 0x0001))
field("status_refused", ProtoField.bool("qelnet.status.refused", "Bit 1: refused for good", 16, nil, 0x0002))
field("status_read_retry", ProtoField.bool("qelnet.status.read_retry", "Bit 2: read may be sent again", 16, nil,
  0x0004))
field("hdr_checksum", ProtoField.uint16("qelnet.hdr_checksum", "Header checksum", base.HEX))
field("hdr_checksum_status", ProtoField.string("qelnet.hdr_checksum.status", "Header checksum verdict"))
field("hdr_checksum_calc", ProtoField.uint16("qelnet.hdr_checksum.calculated", "Calculated header checksum", base.HEX))

field("request_kind", ProtoField.string("qelnet.request", "Request"))
field("response_in", ProtoField.framenum("qelnet.response_in", "Reply in frame", base.NONE, frametype.RESPONSE))
field("request_in", ProtoField.framenum("qelnet.request_in", "Request in frame", base.NONE, frametype.REQUEST))
field("response_time", ProtoField.relative_time("qelnet.response_time", "Response time"))
field("resend_of", ProtoField.framenum("qelnet.resend_of", "Resend of the request in frame", base.NONE))
field("duplicate_of", ProtoField.framenum("qelnet.duplicate_of", "Another reply to the same request, in frame",
  base.NONE))

field("param_count", ProtoField.uint16("qelnet.param.count", "Word count N", base.DEC))
field("param_marker", ProtoField.uint16("qelnet.param.marker", "Marker", base.HEX))
field("param_command", ProtoField.uint16("qelnet.param.command", "Command word", base.HEX))
field("param_kind", ProtoField.uint16("qelnet.param.kind", "Request kind", base.DEC, KINDS, 0xE000))
field("param_items", ProtoField.uint16("qelnet.param.items", "Count", base.DEC, nil, 0x03FF))
field("param_checksum", ProtoField.uint16("qelnet.param.checksum", "Payload checksum", base.HEX))
field("param_checksum_status", ProtoField.string("qelnet.param.checksum.status", "Payload checksum verdict"))

field("item", ProtoField.uint16("qelnet.item", "Item header word", base.HEX))
field("item_address", ProtoField.uint16("qelnet.item.address", "Address", base.DEC, nil, 0x03FF))
field("item_axis", ProtoField.uint16("qelnet.item.axis", "Axis", base.DEC, nil, 0x3C00))
field("item_width_field", ProtoField.uint16("qelnet.item.width_field", "Width - 1", base.DEC, nil, 0xC000))
field("item_width", ProtoField.uint8("qelnet.item.width", "Width (words)", base.DEC))
field("item_name", ProtoField.string("qelnet.item.name", "Parameter"))
field("item_value", ProtoField.uint64("qelnet.item.value", "Value", base.DEC))
field("bit_or", ProtoField.uint16("qelnet.bitwrite.or", "OR word", base.HEX))
field("bit_xor", ProtoField.uint16("qelnet.bitwrite.xor", "XOR word", base.HEX))
field("read_checksum", ProtoField.uint16("qelnet.read.checksum", "Value checksum", base.HEX))
field("read_checksum_status", ProtoField.string("qelnet.read.checksum.status", "Value checksum verdict"))

field("wait_fifo", ProtoField.uint8("qelnet.wait.fifo", "Card FIFO", base.DEC))
field("wait_address", ProtoField.uint16("qelnet.wait.address", "Watched parameter", base.DEC))
field("wait_axis", ProtoField.uint16("qelnet.wait.axis", "Watched axis", base.DEC))
field("wait_mask", ProtoField.uint16("qelnet.wait.mask", "Mask", base.HEX))
field("wait_value", ProtoField.uint16("qelnet.wait.value", "Value waited for", base.HEX))
field("wait_timeout", ProtoField.uint32("qelnet.wait.timeout", "Time-out", base.DEC, { [0xFFFFFFFF] = "none" }))

field("capture_asked", ProtoField.uint16("qelnet.capture.asked", "Values asked for (N)", base.DEC))
field("capture_axis", ProtoField.uint16("qelnet.capture.axis", "Axis", base.DEC))
field("capture_held", ProtoField.uint16("qelnet.capture.held", "Values held by the card (M)", base.DEC))
field("capture_value", ProtoField.int32("qelnet.capture.value", "Captured value", base.DEC))
field("capture_checksum", ProtoField.uint16("qelnet.capture.checksum", "Capture checksum", base.HEX))
field("capture_checksum_status", ProtoField.string("qelnet.capture.checksum.status", "Capture checksum verdict"))

field("event_word", ProtoField.uint16("qelnet.event.word", "Event word", base.HEX))
field("event_kind", ProtoField.uint8("qelnet.event.kind", "Kind", base.DEC))
field("event_cond", ProtoField.uint8("qelnet.event.cond", "Condition", base.DEC))
field("event_param1", ProtoField.int16("qelnet.event.param1", "Parameter 1", base.DEC))
field("event_axis1", ProtoField.uint16("qelnet.event.axis1", "Axis 1", base.DEC))
field("event_value", ProtoField.int64("qelnet.event.value", "Value (48 bits)", base.DEC))
field("event_param2", ProtoField.int16("qelnet.event.param2", "Parameter 2", base.DEC))
field("event_axis2", ProtoField.uint16("qelnet.event.axis2", "Axis 2", base.DEC))

field("segment_kind", ProtoField.string("qelnet.segment.kind", "Segment kind"))
field("segment_slots", ProtoField.uint16("qelnet.segment.slots", "Slots", base.DEC, nil, 0x001F))
field("segment_vel", ProtoField.int32("qelnet.segment.vel", "Velocity", base.DEC))
field("segment_end_vel", ProtoField.int32("qelnet.segment.end_vel", "End velocity", base.DEC))
field("segment_pos", ProtoField.int32("qelnet.segment.pos", "Slot value", base.DEC))
field("segment_centre0", ProtoField.int32("qelnet.segment.centre0", "Centre 0 (slot 0)", base.DEC))
field("segment_centre1", ProtoField.int32("qelnet.segment.centre1", "Centre 1 (slot 1)", base.DEC))
field("segment_dir", ProtoField.uint16("qelnet.segment.dir", "Direction word", base.HEX,
  { [0x0000] = "clear (G02)", [0xFFFF] = "set (G03)" }))

field("contour_count", ProtoField.uint16("qelnet.contour.count", "Contour word count", base.DEC))
field("contour_word", ProtoField.uint16("qelnet.contour.word", "Contour word", base.HEX))
field("contour_checksum", ProtoField.uint16("qelnet.contour.checksum", "Contour checksum", base.HEX))
field("contour_checksum_status", ProtoField.string("qelnet.contour.checksum.status", "Contour checksum verdict"))

field("service_mode", ProtoField.string("qelnet.service.mode", "Mode"))
field("service_word", ProtoField.uint16("qelnet.service.word", "Word", base.HEX))
field("service_action", ProtoField.string("qelnet.service.action", "Action"))
field("service_register", ProtoField.uint16("qelnet.service.register", "Register", base.DEC, nil, 0x7FFF))
field("service_reg_value", ProtoField.uint16("qelnet.service.reg_value", "Register value", base.HEX))
field("service_line", ProtoField.uint16("qelnet.service.line", "Select line", base.DEC,
  { [0] = "select", [1] = "release" }))
field("service_mem_status", ProtoField.uint16("qelnet.service.mem_status", "Transfer status word", base.HEX))
field("service_busy", ProtoField.bool("qelnet.service.busy", "Bit 1: transfer busy", 16, nil, 0x0002))
field("service_byte_out", ProtoField.uint8("qelnet.service.byte_out", "Byte shifted out", base.HEX))
field("service_byte_in", ProtoField.uint8("qelnet.service.byte_in", "Byte shifted in", base.HEX))

field("flash_command", ProtoField.uint8("qelnet.flash.command", "Serial memory command", base.HEX, FLASH_COMMANDS))
field("flash_address", ProtoField.uint24("qelnet.flash.address", "Serial memory address", base.HEX_DEC))
field("flash_role", ProtoField.string("qelnet.flash.role", "Byte role"))
field("flash_data_count", ProtoField.uint16("qelnet.flash.data_bytes", "Data bytes", base.DEC))
field("flash_status", ProtoField.uint8("qelnet.flash.status", "Serial memory status register", base.HEX))
field("flash_wip", ProtoField.bool("qelnet.flash.status.wip", "Bit 0: write in progress", 8, nil, 0x01))
field("flash_wel", ProtoField.bool("qelnet.flash.status.wel", "Bit 1: write enable latch", 8, nil, 0x02))
field("flash_signature", ProtoField.uint8("qelnet.flash.signature", "Electronic signature", base.DEC))

field("reply_word", ProtoField.uint16("qelnet.reply.word", "Payload word", base.HEX))
field("raw", ProtoField.bytes("qelnet.payload", "Payload"))
field("padding", ProtoField.bytes("qelnet.padding", "Padding"))

local flist = {}
for _, f in pairs(F) do flist[#flist + 1] = f end
qelnet.fields = flist

local E = {
  hdr_checksum = ProtoExpert.new("qelnet.expert.hdr_checksum", "Bad header checksum", expert.group.CHECKSUM,
    expert.severity.ERROR),
  checksum = ProtoExpert.new("qelnet.expert.checksum", "Bad payload checksum", expert.group.CHECKSUM,
    expert.severity.ERROR),
  address = ProtoExpert.new("qelnet.expert.address", "Not a card address", expert.group.MALFORMED,
    expert.severity.WARN),
  truncated = ProtoExpert.new("qelnet.expert.truncated", "Frame shorter than its payload", expert.group.MALFORMED,
    expert.severity.ERROR),
  malformed = ProtoExpert.new("qelnet.expert.malformed", "Malformed payload", expert.group.MALFORMED,
    expert.severity.WARN),
  status = ProtoExpert.new("qelnet.expert.status", "The card refused the request", expert.group.RESPONSE_CODE,
    expert.severity.WARN),
  no_request = ProtoExpert.new("qelnet.expert.no_request", "Reply without its request in the capture",
    expert.group.SEQUENCE, expert.severity.NOTE),
  resend = ProtoExpert.new("qelnet.expert.resend", "Request sent again", expert.group.SEQUENCE,
    expert.severity.NOTE),
  duplicate = ProtoExpert.new("qelnet.expert.duplicate", "Second reply to one request", expert.group.SEQUENCE,
    expert.severity.WARN),
}
qelnet.experts = { E.hdr_checksum, E.checksum, E.address, E.truncated, E.malformed, E.status, E.no_request,
  E.resend, E.duplicate }

-- ---- Capture-wide state -------------------------------------------------------
-- Filled on the first pass over the frames (in order), read on every later one.

local requests = {}   -- frame number -> what the reply needs: card, seq, channel, time, decode info
local replies = {}    -- frame number -> { request = frame, duplicate_of = frame or nil }
local pending = {}    -- card * 256 + seq -> the latest request with that key: frame, time, bytes
local flash_state = {} -- card -> { selected, opcode, count, address }
local flash_notes = {} -- frame number -> per-byte roles and what the frame did to the serial memory

function qelnet.init()
  requests, replies, pending, flash_state, flash_notes = {}, {}, {}, {}, {}
end

-- ---- Helpers ------------------------------------------------------------------

local function word(tvb, i) return tvb(PAYLOAD_AT + 2 * i, 2):le_uint() end
local function word_range(tvb, i, n) return tvb(PAYLOAD_AT + 2 * i, 2 * (n or 1)) end
local function sum16(tvb, first, last)
  local s = 0
  for i = first, last do s = s + word(tvb, i) end
  return s % 65536
end

-- A checksum word with its verdict (and an expert item when it is wrong).
local function add_checksum(tree, tvb, at, expected, f_sum, f_status, what)
  local got = word(tvb, at)
  local item = tree:add_le(f_sum, word_range(tvb, at))
  local good = got == expected
  tree:add(f_status, word_range(tvb, at), good and "good" or "bad"):set_generated()
  if not good then
    item:append_text(string.format(" [bad: should be 0x%04x]", expected))
    item:add_proto_expert_info(E.checksum, string.format("Bad %s: 0x%04x, should be 0x%04x", what, got, expected))
  else
    item:append_text(" [good]")
  end
  return good
end

-- Bytes 0-13 of the frame as the Ethernet layer decoded them: the ranges of
-- the two addresses (for the tree) and the 14 bytes (for the header checksum).
local eth_dst_field = Field.new("eth.dst")
local eth_src_field = Field.new("eth.src")
local eth_type_field = Field.new("eth.type")

-- The innermost Ethernet header (the last of each field), or nothing when the
-- frame did not come with one of the two EtherTypes (e.g. behind a VLAN tag:
-- the card protocol has none, and its header checksum covers bytes 12-13).
local function last(...)
  local all = { ... }
  return all[#all]
end
local function ethernet_header()
  local dst, src, etype = last(eth_dst_field()), last(eth_src_field()), last(eth_type_field())
  if not (dst and src and etype) then return nil end
  if etype.value ~= ETHERTYPE_REQUEST and etype.value ~= ETHERTYPE_REPLY then return nil end
  local bytes = {}
  local d, s = dst.range:bytes(), src.range:bytes()
  for i = 0, 5 do
    bytes[i] = d:get_index(i)
    bytes[6 + i] = s:get_index(i)
  end
  bytes[12], bytes[13] = rshift(etype.value, 8), band(etype.value, 0xFF)
  return { dst = dst.range, src = src.range, type = etype.value, bytes = bytes }
end

local function card_of_address(bytes, at)
  local id = bytes[at]
  for k = 1, 5 do
    if bytes[at + k] ~= CARD_ADDRESS_TAIL[k] then return nil end
  end
  if id >= 64 then return nil end
  return id
end

local function is_broadcast(bytes, at)
  for k = 0, 5 do
    if bytes[at + k] ~= 0xFF then return false end
  end
  return true
end

local function u64(value) return UInt64.new(value % 4294967296, math.floor(value / 4294967296)) end

-- The 48-bit value of three words, sign-extended.
local function signed48(w0, w1, w2)
  local v = w0 + w1 * 65536 + w2 * 4294967296
  if w2 >= 0x8000 then v = v - 281474976710656 end
  return v
end

local function signed32(lo, hi)
  local v = lo + hi * 65536
  if hi >= 0x8000 then v = v - 4294967296 end
  return v
end

local function param_label(address, axis)
  local name = PARAMETER_NAMES[address]
  local text = string.format("%d/axis %d", address, axis)
  if name then text = text .. " (" .. name .. ")" end
  return text, name
end

-- One item header word: its subtree, and the address, axis and width.
local function add_item_header(tree, tvb, at, label)
  local w = word(tvb, at)
  local address, axis, width = band(w, 0x3FF), band(rshift(w, 10), 0xF), rshift(w, 14) + 1
  local text, name = param_label(address, axis)
  local it = tree:add_le(F.item, word_range(tvb, at))
  it:set_text(string.format("%s: parameter %s, width %d", label or "Item", text, width))
  it:add_le(F.item_address, word_range(tvb, at))
  it:add_le(F.item_axis, word_range(tvb, at))
  it:add_le(F.item_width_field, word_range(tvb, at))
  it:add(F.item_width, width):set_generated()
  if name then it:add(F.item_name, name):set_generated() end
  if width == 4 then it:add_proto_expert_info(E.malformed, "Width field 11 is not a width") end
  return it, address, axis, width
end

-- ---- Request payloads ---------------------------------------------------------
-- Each decoder gets the payload word count it may read (n_words), adds to the
-- tree, returns a short summary for the Info column and fills `info` with what
-- the reply needs.

local function decode_read(tree, tvb, pinfo, p, info)
  local count = band(p.command, 0x3FF)
  info.items = {}
  local parts = {}
  for i = 0, count - 1 do
    local at = 3 + i
    if at > p.n then
      tree:add_proto_expert_info(E.malformed, "Fewer item words than the count says")
      break
    end
    local _, address, axis, width = add_item_header(tree, tvb, at, "Item " .. (i + 1))
    info.items[#info.items + 1] = { address = address, axis = axis, width = width }
    if i < 4 then parts[#parts + 1] = address .. "/" .. axis end
  end
  if 3 + count ~= p.n + 1 then tree:add_proto_expert_info(E.malformed, "Item count does not match N") end
  return string.format("read %d item%s: %s%s", count, count == 1 and "" or "s", table.concat(parts, ", "),
    count > 4 and ", ..." or "")
end

-- Writes: the items and their values; a write in a FIFO that sets that
-- FIFO's time-out register is a wait command.
local function decode_write(tree, tvb, pinfo, p, info, channel)
  local count = band(p.command, 0x3FF)
  if count == 0 then
    info.kind_text = "bit write"
    tree:append_text(" (bit write)")
    local it, address, axis, width = add_item_header(tree, tvb, 3, "Item")
    if p.n ~= 5 or width ~= 2 then
      tree:add_proto_expert_info(E.malformed, "A bit write is one item word with width field 01 and two words")
    end
    if p.n >= 5 then
      tree:add_le(F.bit_or, word_range(tvb, 4))
      tree:add_le(F.bit_xor, word_range(tvb, 5))
      return string.format("bit write %d/%d: OR 0x%04x, XOR 0x%04x", address, axis, word(tvb, 4), word(tvb, 5))
    end
    return "bit write"
  end
  local values = {}
  local parts = {}
  local at, items = 3, 0
  while at <= p.n do
    local it, address, axis, width = add_item_header(tree, tvb, at, "Item " .. (items + 1))
    if width == 4 or at + width > p.n then
      tree:add_proto_expert_info(E.malformed, "Item runs past the payload")
      break
    end
    local v = 0
    for k = width - 1, 0, -1 do v = v * 65536 + word(tvb, at + 1 + k) end
    it:add_le(F.item_value, word_range(tvb, at + 1, width), u64(v))
    it:append_text(string.format(" = %d (0x%x)", v, v))
    if axis == 0 then values[address] = v end
    items = items + 1
    if items <= 3 then parts[#parts + 1] = string.format("%d/%d=%d", address, axis, v) end
    at = at + 1 + width
  end
  if items ~= count then tree:add_proto_expert_info(E.malformed, "Item count does not match the items") end

  local fifo = FIFO_OF_CHANNEL[channel]
  local regs = fifo and WAIT_REGISTERS[fifo]
  if regs and values[regs.timeout] ~= nil then
    info.kind_text = "wait command"
    local wt = tree:add(qelnet, tvb(PAYLOAD_AT, 2 * (p.n + 2)), "Wait command")
    wt:set_text(string.format("Wait command in card FIFO %d", fifo))
    wt:add(F.wait_fifo, fifo):set_generated()
    local function get(key) return values[regs[key]] or 0 end
    wt:add(F.wait_address, get("address")):set_generated()
    wt:add(F.wait_axis, get("axis")):set_generated()
    wt:add(F.wait_mask, get("mask") % 65536):set_generated()
    wt:add(F.wait_value, get("value") % 65536):set_generated()
    wt:add(F.wait_timeout, get("timeout") % 4294967296):set_generated()
    return string.format("wait in FIFO %d: (%d/%d & 0x%04x) == 0x%04x, time-out %d", fifo, get("address"),
      get("axis"), get("mask"), get("value"), get("timeout"))
  end
  return string.format("write %d item%s: %s%s", count, count == 1 and "" or "s", table.concat(parts, ", "),
    items > 3 and ", ..." or "")
end

local function decode_capture(tree, tvb, pinfo, p, info, channel, reply_words)
  local asked = band(p.command, 0x3FF)
  info.capture_asked = asked
  tree:add(F.capture_asked, word_range(tvb, 2), asked)
  local axis = 0
  if p.n >= 3 then
    local _, address, ax, width = add_item_header(tree, tvb, 3, "Item")
    axis = ax
    tree:add(F.capture_axis, word_range(tvb, 3), axis):set_generated()
    if address ~= 0 or width ~= 2 then
      tree:add_proto_expert_info(E.malformed, "A capture read names parameter 0, width 2")
    end
  end
  if p.n ~= 3 then tree:add_proto_expert_info(E.malformed, "A capture read has N = 3") end
  if reply_words ~= 2 * asked + 2 then
    tree:add_proto_expert_info(E.malformed, string.format("Reply-length byte %d, should be 2N + 2 = %d",
      reply_words, 2 * asked + 2))
  end
  return string.format("capture read: up to %d values of axis %d", asked, axis)
end

local function decode_event(tree, tvb, pinfo, p, info)
  local count = band(p.command, 0x3FF)
  if p.n ~= 2 + 8 * count then tree:add_proto_expert_info(E.malformed, "N is not 2 + 8 x records") end
  for j = 0, count - 1 do
    local at = 3 + 8 * j
    if at + 7 > p.n then break end
    local w = word(tvb, at)
    local rt = tree:add(qelnet, word_range(tvb, at, 8), "Event record " .. (j + 1))
    local kind = index_of(EVENT_KIND_BASE, band(w, EVENT_BASE_BITS))
    local cond = index_of(EVENT_COND_MASK, band(w, EVENT_MASK_BITS))
    rt:add_le(F.event_word, word_range(tvb, at))
    if kind then rt:add(F.event_kind, word_range(tvb, at), kind):set_generated() end
    if cond then
      local ci = rt:add(F.event_cond, word_range(tvb, at), cond):set_generated()
      if cond == 4 or cond == 11 then ci:append_text(string.format(" (or %d: the same mask)", cond + 3)) end
    end
    if not kind or not cond or band(w, 0xFFFF - EVENT_BASE_BITS - EVENT_MASK_BITS) ~= 0 then
      rt:add_proto_expert_info(E.malformed, string.format("Unknown event word 0x%04x", w))
    end
    rt:add_le(F.event_param1, word_range(tvb, at + 1))
    rt:add_le(F.event_axis1, word_range(tvb, at + 2))
    rt:add(F.event_value, word_range(tvb, at + 3, 3),
      Int64(signed48(word(tvb, at + 3), word(tvb, at + 4), word(tvb, at + 5))))
    rt:add_le(F.event_param2, word_range(tvb, at + 6))
    rt:add_le(F.event_axis2, word_range(tvb, at + 7))
    rt:append_text(string.format(": kind %s, condition %s", kind or "?", cond or "?"))
  end
  return string.format("event table, %d record%s", count, count == 1 and "" or "s")
end

local function decode_segment(tree, tvb, pinfo, p, info)
  local kind = rshift(p.command, 13)
  local arc = band(p.command, 0x2000) ~= 0
  local vel = band(p.command, 0x4000) ~= 0
  local slots = band(p.command, 0x1F)
  tree:add(F.segment_kind, word_range(tvb, 2), KINDS[kind]):set_generated()
  if band(p.command, 0x1FE0) ~= 0 then tree:add_proto_expert_info(E.malformed, "Bits 5-12 of the command word set") end
  local need = 2 + 2 * slots + (vel and 4 or 0) + (arc and 5 or 0)
  if p.n ~= need then
    tree:add_proto_expert_info(E.malformed, string.format("N is %d, the kind and slots need %d", p.n, need))
    return KINDS[kind] .. " (malformed)"
  end
  local at = 3
  local function add32(f, label)
    local it = tree:add(f, word_range(tvb, at, 2), signed32(word(tvb, at), word(tvb, at + 1)))
    if label then it:set_text(string.format("%s: %d", label, signed32(word(tvb, at), word(tvb, at + 1)))) end
    at = at + 2
    return it
  end
  if vel then
    add32(F.segment_vel)
    add32(F.segment_end_vel)
  end
  local ends = {}
  for k = 0, slots - 1 do
    ends[#ends + 1] = tostring(signed32(word(tvb, at), word(tvb, at + 1)))
    add32(F.segment_pos, "Slot " .. k)
  end
  local text = string.format("%s, %d slot%s: %s", KINDS[kind], slots, slots == 1 and "" or "s",
    table.concat(ends, ", "))
  if arc then
    local c0 = signed32(word(tvb, at), word(tvb, at + 1))
    local c1 = signed32(word(tvb, at + 2), word(tvb, at + 3))
    add32(F.segment_centre0)
    add32(F.segment_centre1)
    local dir = word(tvb, at)
    local di = tree:add_le(F.segment_dir, word_range(tvb, at))
    if dir ~= 0 and dir ~= 0xFFFF then di:add_proto_expert_info(E.malformed, "Direction word is 0x0000 or 0xFFFF") end
    text = text .. string.format(" centre %d, %d dir %s", c0, c1, dir == 0xFFFF and "1" or "0")
  end
  return text
end

local PARAM_DECODERS = {
  [KIND_READ] = decode_read,
  [KIND_CAPTURE] = decode_capture,
  [KIND_WRITE] = decode_write,
  [KIND_EVENT] = decode_event,
  [4] = decode_segment, [5] = decode_segment, [6] = decode_segment, [7] = decode_segment,
}

-- Parameter payload: N, marker, command word, data, checksum of words 1..N.
local function decode_parameter(tree, tvb, pinfo, n_words, info, channel, reply_words)
  local pt = tree:add(qelnet, word_range(tvb, 0, n_words), "Parameter payload")
  local p = { n = word(tvb, 0) }
  pt:add_le(F.param_count, word_range(tvb, 0))
  if p.n + 2 > n_words then
    pt:add_proto_expert_info(E.truncated, string.format("N = %d needs %d payload words, the header gives %d",
      p.n, p.n + 2, n_words))
    pt:add(F.raw, word_range(tvb, 1, n_words - 1))
    return "parameter payload (cut short)"
  end
  if p.n + 2 ~= n_words then pt:add_proto_expert_info(E.malformed, "N + 2 is not the payload word count") end
  local marker = pt:add_le(F.param_marker, word_range(tvb, 1))
  if word(tvb, 1) ~= MARKER then marker:add_proto_expert_info(E.malformed, "Marker is not 0xFFA5") end
  if p.n < 2 then return "parameter payload (too short)" end
  p.command = word(tvb, 2)
  local kind = rshift(p.command, 13)
  info.kind = kind
  info.kind_text = KINDS[kind]
  local ct = pt:add_le(F.param_command, word_range(tvb, 2))
  ct:add_le(F.param_kind, word_range(tvb, 2))
  if kind > KIND_EVENT then
    ct:add_le(F.segment_slots, word_range(tvb, 2))
  else
    ct:add_le(F.param_items, word_range(tvb, 2))
    if band(p.command, 0x1C00) ~= 0 then
      ct:add_proto_expert_info(E.malformed, "Bits 10-12 of the command word set")
    end
  end
  local summary = PARAM_DECODERS[kind](pt, tvb, pinfo, p, info, channel, reply_words)
  add_checksum(pt, tvb, p.n + 1, sum16(tvb, 1, p.n), F.param_checksum, F.param_checksum_status,
    "payload checksum")
  pt:append_text(": " .. info.kind_text)
  return summary
end

-- Contour payload: N, the N words, their sum (no marker, no command word).
local function decode_contour(tree, tvb, pinfo, n_words, info)
  info.kind_text = "contour data"
  if n_words == 0 then
    tree:add(qelnet, tvb(PAYLOAD_AT, 0), "Contour data: empty block")
    return "empty block"
  end
  local ct = tree:add(qelnet, word_range(tvb, 0, n_words), "Contour data")
  local n = word(tvb, 0)
  ct:add_le(F.contour_count, word_range(tvb, 0))
  if n + 2 > n_words then
    ct:add_proto_expert_info(E.truncated, "The word count runs past the payload")
    return "cut short"
  end
  if n + 2 ~= n_words then ct:add_proto_expert_info(E.malformed, "N + 2 is not the payload word count") end
  for i = 1, n do ct:add_le(F.contour_word, word_range(tvb, i)) end
  add_checksum(ct, tvb, n + 1, sum16(tvb, 1, n), F.contour_checksum, F.contour_checksum_status, "contour checksum")
  return string.format("%d word%s", n, n == 1 and "" or "s")
end

-- ---- Service channels and the serial memory --------------------------------------

local function flash_of(card)
  local s = flash_state[card]
  if not s then
    s = { selected = false, opcode = nil, count = 0, address = 0 }
    flash_state[card] = s
  end
  return s
end

-- The role of each byte shifted out on channel 15, from the card's select-line
-- state (first pass only; the notes are kept per frame).
local function follow_flash_bytes(card, bytes)
  local s = flash_of(card)
  local note = { roles = {}, data = 0 }
  for i, b in ipairs(bytes) do
    local role
    if not s.selected then
      role = "memory not selected: no effect"
    elseif s.opcode == nil then
      s.opcode, s.count, s.address = b, 0, 0
      note.command = b
      role = "command: " .. (FLASH_COMMANDS[b] or string.format("unknown 0x%02x", b))
    else
      local k = s.count
      s.count = k + 1
      local op = s.opcode
      local addressed = op == 0x02 or op == 0x0B or op == 0xD8
      if addressed and k < 3 then
        s.address = s.address * 256 + b
        role = string.format("address byte %d of 3", k + 1)
        if k == 2 then note.address = s.address end
      elseif op == 0x0B then
        role = k == 3 and "dummy byte" or "read: byte in is data"
        if k > 3 then note.data = note.data + 1 end
      elseif op == 0xAB then
        role = k < 3 and "dummy byte" or "read: byte in is the signature"
      elseif op == 0x05 then
        role = "read: byte in is the status register"
      elseif op == 0x02 then
        role = "data"
        note.data = note.data + 1
      else
        role = "byte after the command (no effect)"
      end
    end
    note.roles[i] = role
  end
  return note
end

local function follow_select_line(card, w)
  local s = flash_of(card)
  local note = {}
  if w == 0 then
    if not s.selected then s.selected, s.opcode, s.count, s.address = true, nil, 0, 0 end
    note.action = "select the serial memory"
  elseif w == 1 then
    note.action = "release the serial memory"
    if s.selected and s.opcode then
      note.action = note.action .. " (ends: " .. (FLASH_COMMANDS[s.opcode] or string.format("0x%02x", s.opcode)) .. ")"
    end
    s.selected = false
  else
    note.action = "no effect"
  end
  return note
end

local function decode_service_request(tree, tvb, pinfo, n_words, reply_words, info, channel, card)
  info.kind_text = "service"
  local st = tree:add(qelnet, word_range(tvb, 0, n_words), "Service request")
  local fetching = n_words == 0 and reply_words > 0
  st:add(F.service_mode, fetching and "fetching" or "sending"):set_generated()
  local note = flash_notes[pinfo.number]
  if channel == 2 then
    local parts = {}
    for i = 0, n_words - 1 do
      local w = word(tvb, i)
      local wi = st:add_le(F.service_word, word_range(tvb, i))
      local action
      if band(w, 0x8000) ~= 0 then
        wi:add_le(F.service_register, word_range(tvb, i))
        action = string.format("select register %d", band(w, 0x7FFF))
      elseif w == 0 and n_words == 1 then
        action = "interpolation start"
        info.kind_text = "interpolation start"
      else
        action = "no effect"
      end
      wi:add(F.service_action, action):set_generated()
      parts[#parts + 1] = action
    end
    return #parts > 0 and table.concat(parts, ", ") or "empty"
  elseif channel == 3 then
    info.kind_text = fetching and "register read" or "register write"
    for i = 0, n_words - 1 do st:add_le(F.service_reg_value, word_range(tvb, i)) end
    if fetching then return "read the selected register" end
    return string.format("write 0x%04x to the selected register", n_words > 0 and word(tvb, 0) or 0)
  elseif channel == 14 then
    if fetching then
      info.kind_text = "transfer status"
      return "ask the transfer status"
    end
    if not note then
      note = follow_select_line(card, n_words == 1 and word(tvb, 0) or -1)
      flash_notes[pinfo.number] = note
    end
    info.kind_text = "select line"
    for i = 0, n_words - 1 do
      local li = st:add_le(F.service_line, word_range(tvb, i))
      if i == 0 then li:add(F.service_action, note.action):set_generated() end
    end
    return note.action
  else -- 15: byte transfer
    info.kind_text = reply_words > 0 and "byte exchange" or "bytes out"
    if not note then
      local bytes = {}
      for i = 0, n_words - 1 do bytes[#bytes + 1] = band(word(tvb, i), 0xFF) end
      note = follow_flash_bytes(card, bytes)
      flash_notes[pinfo.number] = note
    end
    info.flash_roles = note.roles
    for i = 0, n_words - 1 do
      local bi = st:add(F.service_byte_out, word_range(tvb, i), band(word(tvb, i), 0xFF))
      if note.roles[i + 1] then bi:append_text(" (" .. note.roles[i + 1] .. ")") end
      if note.roles[i + 1] then bi:add(F.flash_role, note.roles[i + 1]):set_generated() end
    end
    local mt = st:add(qelnet, tvb(PAYLOAD_AT, 0), "Serial memory")
    local parts = {}
    if note.command then
      mt:add(F.flash_command, note.command):set_generated()
      parts[#parts + 1] = FLASH_COMMANDS[note.command] or string.format("command 0x%02x", note.command)
    end
    if note.address then
      mt:add(F.flash_address, note.address):set_generated()
      parts[#parts + 1] = string.format("address 0x%06x", note.address)
    end
    if note.data > 0 then
      mt:add(F.flash_data_count, note.data):set_generated()
      parts[#parts + 1] = note.data .. " data byte" .. (note.data == 1 and "" or "s")
    end
    if #parts == 0 and n_words > 0 then parts[1] = note.roles[1] end
    mt:set_text("Serial memory: " .. table.concat(parts, ", "))
    if n_words == 1 then
      return string.format("byte 0x%02x out (%s)", band(word(tvb, 0), 0xFF), note.roles[1])
    end
    return string.format("%d bytes out (%s)", n_words, table.concat(parts, ", "))
  end
end

-- ---- Reply payloads ------------------------------------------------------------

local function decode_read_reply(tree, tvb, words, rq)
  local vt = tree:add(qelnet, tvb(PAYLOAD_AT, 0), "Read values")
  local at, sum = 0, 0
  local parts = {}
  for i, item in ipairs(rq.items) do
    if at + item.width > words then
      vt:add_proto_expert_info(E.truncated, "The reply ends before the values asked for")
      return "values cut short"
    end
    local v = 0
    for k = item.width - 1, 0, -1 do v = v * 65536 + word(tvb, at + k) end
    for k = 0, item.width - 1 do sum = sum + word(tvb, at + k) end
    local text = param_label(item.address, item.axis)
    local it = vt:add_le(F.item_value, word_range(tvb, at, item.width), u64(v))
    it:set_text(string.format("Value of %s: %d (0x%x)", text, v, v))
    it:add(F.item_address, item.address):set_generated()
    it:add(F.item_axis, item.axis):set_generated()
    it:add(F.item_width, item.width):set_generated()
    if i <= 4 then parts[#parts + 1] = string.format("%d/%d=%d", item.address, item.axis, v) end
    at = at + item.width
  end
  if at >= words then
    vt:add_proto_expert_info(E.truncated, "The reply ends before the value checksum")
    return "values without checksum"
  end
  vt:set_len(2 * (at + 1))
  local good = add_checksum(vt, tvb, at, sum % 65536, F.read_checksum, F.read_checksum_status, "value checksum")
  return "values " .. table.concat(parts, ", ") .. (#rq.items > 4 and ", ..." or "") .. (good and "" or " [bad checksum]")
end

local function decode_capture_reply(tree, tvb, words, rq)
  local asked = rq.capture_asked
  local ct = tree:add(qelnet, tvb(PAYLOAD_AT, 0), "Capture values")
  if words < 2 * asked + 2 then
    ct:add_proto_expert_info(E.truncated, string.format("The reply holds %d words, 2N + 2 = %d asked for", words,
      2 * asked + 2))
    return "capture values cut short"
  end
  ct:set_len(2 * (2 * asked + 2))
  local held = word(tvb, 0)
  ct:add_le(F.capture_held, word_range(tvb, 0))
  local n = math.min(held, asked)
  local values = {}
  for i = 0, n - 1 do
    local v = signed32(word(tvb, 1 + 2 * i), word(tvb, 2 + 2 * i))
    ct:add(F.capture_value, word_range(tvb, 1 + 2 * i, 2), v)
    if i < 4 then values[#values + 1] = tostring(v) end
  end
  local good = add_checksum(ct, tvb, 2 * asked + 1, sum16(tvb, 0, 2 * n), F.capture_checksum,
    F.capture_checksum_status, "capture checksum")
  return string.format("%d of %d held: %s%s%s", n, held, table.concat(values, ", "), n > 4 and ", ..." or "",
    good and "" or " [bad checksum]")
end

local function decode_service_reply(tree, tvb, words, rq)
  local st = tree:add(qelnet, tvb(PAYLOAD_AT, 0), "Service reply")
  local n = math.min(words, rq.reply_words)
  if n < rq.reply_words then st:add_proto_expert_info(E.truncated, "The reply holds fewer words than asked for") end
  if n == 0 then return "acknowledged" end
  st:set_len(2 * n)
  if rq.channel == 3 then
    for i = 0, n - 1 do st:add_le(F.service_reg_value, word_range(tvb, i)) end
    return string.format("register value 0x%04x", word(tvb, 0))
  elseif rq.channel == 14 then
    local it = st:add_le(F.service_mem_status, word_range(tvb, 0))
    it:add_le(F.service_busy, word_range(tvb, 0))
    return band(word(tvb, 0), 2) ~= 0 and "transfer busy" or "transfer done"
  elseif rq.channel == 15 then
    local parts = {}
    for i = 0, n - 1 do
      local b = band(word(tvb, i), 0xFF)
      local bi = st:add(F.service_byte_in, word_range(tvb, i), b)
      local role = rq.flash_roles and rq.flash_roles[i + 1] or ""
      if role ~= "" then bi:add(F.flash_role, role):set_generated() end
      if role == "read: byte in is the signature" then
        bi:add(F.flash_signature, b):set_generated()
        parts[#parts + 1] = string.format("signature %d", b)
      elseif role == "read: byte in is the status register" then
        local si = bi:add(F.flash_status, word_range(tvb, i), b):set_generated()
        si:add(F.flash_wip, word_range(tvb, i), b)
        si:add(F.flash_wel, word_range(tvb, i), b)
        parts[#parts + 1] = string.format("status 0x%02x%s", b, band(b, 1) ~= 0 and " (write in progress)" or "")
      elseif role == "read: byte in is data" then
        parts[#parts + 1] = string.format("data 0x%02x", b)
      else
        parts[#parts + 1] = string.format("byte in 0x%02x", b)
      end
    end
    return table.concat(parts, ", ")
  end
  for i = 0, n - 1 do st:add_le(F.reply_word, word_range(tvb, i)) end
  return n .. " words"
end

-- ---- Header and the dissector ------------------------------------------------------

local function add_header(tree, tvb, request, eth)
  local ht = tree:add(qelnet, tvb(0, PAYLOAD_AT), "Header")
  local card_at = request and 0 or 6
  local card = card_of_address(eth.bytes, card_at)
  ht:add(F.direction, request and 0 or 1):set_generated()
  local dst = ht:add(F.dst, eth.dst)
  local src = ht:add(F.src, eth.src)
  local card_item = request and dst or src
  local pc_item = request and src or dst
  if card then
    card_item:append_text(string.format(" (card %d)", card))
    ht:add(F.card, (request and eth.dst or eth.src)(0, 1), card)
  else
    card_item:add_proto_expert_info(E.address, "Not a card address (ID 0..63, then 21 43 65 87 A9)")
  end
  if is_broadcast(eth.bytes, request and 6 or 0) then
    pc_item:append_text(request and " (the PC: its own address is not used)" or " (broadcast, to the PC)")
  end
  ht:add(F.seq, tvb(0, 1))
  if request then
    ht:add(F.channel, tvb(1, 1))
    local lt = ht:add_le(F.length, tvb(2, 2))
    lt:add(F.length_payload, tvb(2, 1))
    lt:add(F.length_reply, tvb(3, 1))
  else
    ht:add(F.byte15, tvb(1, 1))
    local status = tvb(2, 2):le_uint()
    local sti = ht:add_le(F.status, tvb(2, 2))
    sti:add_le(F.status_retry, tvb(2, 2))
    sti:add_le(F.status_refused, tvb(2, 2))
    sti:add_le(F.status_read_retry, tvb(2, 2))
    if band(status, 2) ~= 0 then
      sti:add_proto_expert_info(E.status, "Refused for good (status bit 1)")
    elseif band(status, 1) ~= 0 then
      sti:add_proto_expert_info(E.status, "Refused, may be sent again (status bit 0)")
    end
  end
  -- The sum of the nine words in bytes 0-17: seven in the addresses and the
  -- EtherType, then sequence and channel bytes, then the length (status) word.
  local sum = 0
  for i = 0, 12, 2 do sum = sum + eth.bytes[i] + 256 * eth.bytes[i + 1] end
  sum = (sum + tvb(0, 2):le_uint() + tvb(2, 2):le_uint()) % 65536
  local got = tvb(4, 2):le_uint()
  local ci = ht:add_le(F.hdr_checksum, tvb(4, 2))
  local good = sum == got
  ht:add(F.hdr_checksum_status, tvb(4, 2), good and "good" or "bad"):set_generated()
  if good then
    ci:append_text(" [good]")
  else
    ci:append_text(string.format(" [bad: should be 0x%04x]", sum))
    ht:add(F.hdr_checksum_calc, tvb(4, 2), sum):set_generated()
    ci:add_proto_expert_info(E.hdr_checksum, string.format("Bad header checksum 0x%04x, should be 0x%04x "
      .. "(a card ignores such a request, the PC such a reply)", got, sum))
  end
  return card, good
end

-- The frame's arrival time as the capture file gives it (nanoseconds kept).
local frame_time_field = Field.new("frame.time_epoch")
local function frame_time(pinfo)
  local fi = frame_time_field()
  if fi then return fi.value end
  local secs = math.floor(pinfo.abs_ts)
  return NSTime.new(secs, math.floor((pinfo.abs_ts - secs) * 1e9 + 0.5))
end

local function frame_words(tvb) return math.floor((tvb:len() - PAYLOAD_AT) / 2) end

local function dissect_request(tvb, pinfo, tree, root, eth)
  local card, header_good = add_header(root, tvb, true, eth)
  local seq, channel = tvb(0, 1):uint(), tvb(1, 1):uint()
  local n_words, reply_words = tvb(2, 1):uint(), tvb(3, 1):uint()
  -- A parameter payload of more than 255 words carries its whole word count
  -- in the length word (and asks nothing back).
  local have = frame_words(tvb)
  if have >= 1 then
    local n = word(tvb, 0)
    local whole = n_words + 256 * reply_words
    if n + 2 > 255 and n + 2 == whole and have >= 2 and word(tvb, 1) == MARKER then
      n_words, reply_words = whole, 0
      root:add(F.payload_words, tvb(2, 2), whole):set_generated():append_text(" (the whole length word)")
    end
  end
  local info = requests[pinfo.number]
  local first = info == nil
  if first then
    info = { card = card, seq = seq, channel = channel, reply_words = reply_words, nstime = frame_time(pinfo) }
  end

  local words = n_words
  if n_words > have then
    root:add_proto_expert_info(E.truncated, string.format("The length word gives %d payload words, the frame holds %d",
      n_words, have))
    words = have
  end
  local summary
  local fifo = FIFO_OF_CHANNEL[channel]
  if channel == 2 or channel == 3 or channel == 14 or channel == 15 then
    summary = decode_service_request(root, tvb, pinfo, words, reply_words, info, channel, card or -1)
  elseif channel == 4 or (fifo and fifo >= 2 and not (words >= 2 and word(tvb, 1) == MARKER)) then
    summary = decode_contour(root, tvb, pinfo, words, info)
  elseif channel == 0 or fifo then
    if words < 4 then
      root:add_proto_expert_info(E.malformed, "A parameter payload has at least 4 words")
      if words > 0 then root:add(F.raw, word_range(tvb, 0, words)) end
      summary = "parameter payload (too short)"
    else
      summary = decode_parameter(root, tvb, pinfo, words, info, channel, reply_words)
    end
  else
    root:add_proto_expert_info(E.malformed, "Unknown channel byte")
    if words > 0 then root:add(F.raw, word_range(tvb, 0, words)) end
    summary = string.format("channel %d", channel)
  end
  if PAYLOAD_AT + 2 * words < tvb:len() then root:add(F.padding, tvb(PAYLOAD_AT + 2 * words)) end
  if info.kind_text then root:add(F.request_kind, info.kind_text):set_generated() end

  -- Conversation: the latest request of a card and sequence byte takes the
  -- replies that follow. A request like the one before it with the same key
  -- (within a second) is a resend.
  if first and card and header_good then
    local key = card * 256 + seq
    local prev, bytes = pending[key], tvb:raw()
    if prev and pinfo.abs_ts - prev.time < 1.0 and prev.bytes == bytes then info.resend_of = prev.frame end
    pending[key] = { frame = pinfo.number, time = pinfo.abs_ts, bytes = bytes }
  end
  if first then requests[pinfo.number] = info end
  if info.resend_of then
    root:add(F.resend_of, info.resend_of):set_generated():add_proto_expert_info(E.resend)
  end
  if info.reply then
    root:add(F.response_in, info.reply):set_generated()
  end
  local card_text = card and ("card " .. card) or "no card"
  pinfo.cols.info = string.format("Request %s seq %d %s%s: %s", card_text, seq, CHANNELS[channel] or
    ("channel " .. channel), header_good and "" or " [bad header checksum]", summary)
end

local function dissect_reply(tvb, pinfo, tree, root, eth)
  local card, header_good = add_header(root, tvb, false, eth)
  local seq = tvb(0, 1):uint()
  local status = tvb(2, 2):le_uint()
  local link = replies[pinfo.number]
  if link == nil then
    link = {}
    local latest = card and header_good and pending[card * 256 + seq]
    local rqf = latest and latest.frame
    if rqf then
      local rq = requests[rqf]
      link.request = rqf
      if rq.reply then link.duplicate_of = rq.reply else rq.reply = pinfo.number end
    end
    replies[pinfo.number] = link
  end
  link = link or {}
  local rq = link.request and requests[link.request]
  local summary
  local words = frame_words(tvb)
  if rq then
    root:add(F.request_in, link.request):set_generated()
    root:add(F.response_time, frame_time(pinfo) - rq.nstime):set_generated()
    if rq.kind_text then root:add(F.request_kind, rq.kind_text):set_generated() end
    if link.duplicate_of then
      root:add(F.duplicate_of, link.duplicate_of):set_generated():add_proto_expert_info(E.duplicate)
    end
    local is_read = rq.kind == KIND_READ or rq.capture_asked ~= nil
    if band(status, 2) ~= 0 then
      summary = "refused for good"
    elseif band(status, 1) ~= 0 then
      summary = "refused, may be sent again"
    elseif band(status, 4) ~= 0 and is_read then
      root:add_proto_expert_info(E.status, "A read may be sent again (status bit 2)")
      summary = "read refused, may be sent again"
    elseif rq.items and rq.kind == KIND_READ then
      summary = decode_read_reply(root, tvb, words, rq)
    elseif rq.capture_asked then
      summary = decode_capture_reply(root, tvb, words, rq)
    elseif rq.channel == 2 or rq.channel == 3 or rq.channel == 14 or rq.channel == 15 then
      summary = decode_service_reply(root, tvb, words, rq)
    else
      summary = "acknowledged"
    end
  else
    if header_good then
      root:add_proto_expert_info(E.no_request)
      summary = "request not in the capture"
    else
      summary = "dropped by the PC"
    end
    if words > 0 then root:add(F.raw, tvb(PAYLOAD_AT)) end
  end
  pinfo.cols.info = string.format("Reply   %s seq %d status 0x%04x%s: %s", card and ("card " .. card) or "no card",
    seq, status, header_good and "" or " [bad header checksum]", summary)
end

function qelnet.dissector(tvb, pinfo, tree)
  local eth = ethernet_header()
  if eth == nil then return 0 end
  pinfo.cols.protocol = "QELnet"
  local ethertype = eth.type
  local root = tree:add(qelnet, tvb())
  if tvb:len() < PAYLOAD_AT then
    root:add_proto_expert_info(E.truncated, "Shorter than the 20-byte header")
    pinfo.cols.info = string.format("%s cut short: %d bytes", ethertype == ETHERTYPE_REQUEST and "Request" or "Reply",
      TVB_START + tvb:len())
    return tvb:len()
  end
  if ethertype == ETHERTYPE_REQUEST then
    root:append_text(", request")
    dissect_request(tvb, pinfo, tree, root, eth)
  else
    root:append_text(", reply")
    dissect_reply(tvb, pinfo, tree, root, eth)
  end
  return tvb:len()
end

local ethertypes = DissectorTable.get("ethertype")
ethertypes:add(ETHERTYPE_REQUEST, qelnet)
ethertypes:add(ETHERTYPE_REPLY, qelnet)
