-- Types each row of $TAVRO_TEST_ROWS into the current buffer as a user would,
-- picks the item with the row's label from the menu and records the line.
local rows = vim.fn.json_decode(table.concat(vim.fn.readfile(vim.env.TAVRO_TEST_ROWS), "\n"))
local result = { rows = {}, messages = {} }
local driver

-- A client that quits badly says so through vim.notify; keep what it says.
vim.notify = function(msg) table.insert(result.messages, tostring(msg)) end

local function finish(err)
  if err then result.error = tostring(err) end
  vim.fn.writefile({ vim.fn.json_encode(result) }, vim.env.TAVRO_TEST_RESULT)
  vim.cmd("qa!")
end

-- Lets keys and server replies be handled until cond holds or ms pass.
local function wait_for(cond, ms)
  local deadline = vim.loop.hrtime() + ms * 1e6
  local timer = vim.loop.new_timer()
  timer:start(0, 20, vim.schedule_wrap(function()
    if timer:is_closing() then return end
    local held = cond()
    if held or vim.loop.hrtime() >= deadline then
      timer:close()
      local ok, err = coroutine.resume(driver, held and true or false)
      if not ok then finish(err) end
    end
  end))
  return coroutine.yield()
end

local function menu()
  local labels = {}
  for _, item in ipairs(vim.fn.complete_info({ "items" }).items) do
    table.insert(labels, item.abbr ~= "" and item.abbr or item.word)
  end
  return labels
end

local function in_normal_mode() return vim.api.nvim_get_mode().mode == "n" end

local function type_row(row)
  local got = { keys = row.keys }
  vim.api.nvim_input("<Esc>")
  wait_for(in_normal_mode, 5000)
  vim.api.nvim_buf_set_lines(0, 0, -1, false, { "" })
  vim.api.nvim_input("i" .. row.keys .. "<C-x><C-o>")
  if not wait_for(function() return #menu() > 0 end, 10000) then
    got.error = "no items"
  else
    got.menu = menu()
    local want = vim.fn.index(got.menu, row.label)
    local selected = vim.fn.complete_info({ "selected" }).selected
    if want < 0 then
      got.error = "no item labelled " .. row.label
    else
      vim.api.nvim_input(string.rep(want > selected and "<C-n>" or "<C-p>", math.abs(want - selected)))
      if not wait_for(function() return vim.fn.complete_info({ "selected" }).selected == want end, 5000) then
        got.error = "could not select " .. row.label
      else
        vim.api.nvim_input("<C-y>")
        if not wait_for(function() return vim.fn.complete_info({ "mode" }).mode == "" end, 5000) then
          got.error = "the menu stayed open after <C-y>"
        end
      end
    end
  end
  vim.api.nvim_input("<Esc>")
  wait_for(in_normal_mode, 5000)
  got.line = vim.api.nvim_get_current_line()
  return got
end

driver = coroutine.create(function()
  if not wait_for(function() return #vim.lsp.buf_get_clients(0) > 0 end, 30000) then
    return finish("no language server attached to the buffer")
  end
  for _, row in ipairs(rows) do table.insert(result.rows, type_row(row)) end
  -- The server leaves on shutdown and exit; its on_exit reports a bad status
  -- through a scheduled notify, which the extra turn lets through.
  local clients = vim.lsp.get_active_clients()
  for _, client in ipairs(clients) do client.stop() end
  if not wait_for(function()
    for _, client in ipairs(clients) do
      if not vim.lsp.client_is_stopped(client.id) then return false end
    end
    return true
  end, 30000) then
    table.insert(result.messages, "the server did not exit after shutdown")
  end
  wait_for(function() return true end, 0)
  finish()
end)
local ok, err = coroutine.resume(driver)
if not ok then finish(err) end
