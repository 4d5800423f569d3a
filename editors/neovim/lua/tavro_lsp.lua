-- Omni completion for tavro-lsp on Neovim 0.7: each item goes in over its own
-- edit range, in the server's order, with no filtering of our own on top.
local M = {}

local kinds = vim.lsp.protocol.CompletionItemKind

-- A position's character, counted in the client's encoding, as a byte column.
local function byte_col(line, character, encoding)
  if encoding == "utf-8" then return math.min(character, #line) end
  local ok, col = pcall(vim.str_byteindex, line, character, encoding ~= "utf-32")
  return ok and col or #line
end

local function character_of(line, col, encoding)
  if encoding == "utf-8" then return col end
  local utf32, utf16 = vim.str_utfindex(line, col)
  return encoding == "utf-32" and utf32 or utf16
end

-- Only this server's items: another server on the buffer has ranges of its own.
local function client_for(bufnr)
  for _, client in pairs(vim.lsp.buf_get_clients(bufnr)) do
    if client.name == "tavro-lsp" then return client end
  end
end

-- Byte range and text of an item's edit; without an edit on the cursor's
-- line, its text replaces the word before the cursor.
local function edit_of(item, row, line, col, encoding)
  local edit = item.textEdit
  if edit and edit.range and edit.range.start.line == row and edit.range["end"].line == row then
    local s = byte_col(line, edit.range.start.character, encoding)
    local e = byte_col(line, edit.range["end"].character, encoding)
    if s <= col and e >= col then return s, e, edit.newText end
  end
  return vim.fn.match(line:sub(1, col), "\\S*$"), col, item.insertText or item.label
end

-- The complete() start and its items. Items that start later than the
-- earliest one keep the line's text in between, so one start serves all.
local function matches_for(items, row, line, col, encoding)
  local order = {}
  for i, item in ipairs(items) do
    order[i] = { key = item.sortText or item.label, index = i, item = item }
  end
  table.sort(order, function(a, b)
    if a.key ~= b.key then return a.key < b.key end
    return a.index < b.index
  end)
  local edits, start = {}, col
  for i, o in ipairs(order) do
    local s, e, text = edit_of(o.item, row, line, col, encoding)
    edits[i] = { s = s, e = e, text = text, item = o.item }
    start = math.min(start, s)
  end
  local matches = {}
  for i, edit in ipairs(edits) do
    matches[i] = {
      word = line:sub(start + 1, edit.s) .. edit.text,
      abbr = edit.item.label,
      kind = kinds[edit.item.kind] or "Unknown",
      menu = edit.item.detail or "",
      icase = 1, dup = 1, empty = 1, equal = 1,
      user_data = { tavro_lsp = { tail = line:sub(col + 1, edit.e) } },
    }
  end
  return start, matches
end

-- Asks the server and opens the menu when its answer arrives; the answer is
-- dropped when the text or the cursor has moved on meanwhile.
function M.omnifunc(findstart, _)
  if findstart == 0 then return {} end
  local bufnr = vim.api.nvim_get_current_buf()
  local client = client_for(bufnr)
  if not client then return -3 end
  local encoding = client.offset_encoding or "utf-16"
  local win = vim.api.nvim_get_current_win()
  local row, col = unpack(vim.api.nvim_win_get_cursor(win))
  local line = vim.api.nvim_get_current_line()
  local tick = vim.api.nvim_buf_get_changedtick(bufnr)
  local params = {
    textDocument = { uri = vim.uri_from_bufnr(bufnr) },
    position = { line = row - 1, character = character_of(line, col, encoding) },
  }
  client.request("textDocument/completion", params, function(err, result)
    if err or not result then return end
    if vim.api.nvim_get_current_win() ~= win or vim.api.nvim_get_current_buf() ~= bufnr
        or vim.api.nvim_buf_get_changedtick(bufnr) ~= tick
        or vim.api.nvim_get_mode().mode:sub(1, 1) ~= "i" then
      return
    end
    local now_row, now_col = unpack(vim.api.nvim_win_get_cursor(win))
    if now_row ~= row or now_col ~= col then return end
    local start, matches = matches_for(result.items or result, row - 1, line, col, encoding)
    if #matches > 0 then vim.fn.complete(start + 1, matches) end
  end, bufnr)
  return -3
end

-- An edit range that reaches past the cursor also replaces the rest of the
-- word; complete() itself only replaces the text up to the cursor.
vim.api.nvim_create_autocmd("CompleteDone", {
  group = vim.api.nvim_create_augroup("tavro_lsp", { clear = true }),
  callback = function()
    local data = vim.v.completed_item.user_data
    local tail = type(data) == "table" and data.tavro_lsp and data.tavro_lsp.tail
    if not tail or tail == "" then return end
    local row, col = unpack(vim.api.nvim_win_get_cursor(0))
    if vim.api.nvim_get_current_line():sub(col + 1, col + #tail) == tail then
      vim.api.nvim_buf_set_text(0, row - 1, col, row - 1, col + #tail, {})
    end
  end,
})

return M
