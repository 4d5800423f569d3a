-- Runs the steps of $TAVRO_TEST_STEPS as a user would: types rows and picks
-- the item with the row's label, opens files, kills the server; records each.
local steps = vim.fn.json_decode(table.concat(vim.fn.readfile(vim.env.TAVRO_TEST_STEPS), "\n"))
local result = { steps = {}, messages = {} }
local driver

-- A client that quits badly says so through vim.notify; keep what it says.
vim.notify = function(msg) table.insert(result.messages, tostring(msg)) end

-- The scripted server says so when it holds a completion reply back.
local held = 0
vim.lsp.handlers["window/logMessage"] = function(_, params)
  if params and params.message == "holding a completion reply" then held = held + 1 end
end

-- Another CompleteDone handler that runs before the omni function's own, as
-- a bracket-pairing plugin's would: it puts text after the cursor.
local pair_text
local pair_first = package.loaded.tavro_lsp == nil
vim.api.nvim_create_autocmd("CompleteDone", {
  callback = function()
    if not pair_text then return end
    local row, col = unpack(vim.api.nvim_win_get_cursor(0))
    vim.api.nvim_buf_set_text(0, row - 1, col, row - 1, col, { pair_text })
    pair_text = nil
  end,
})

local function finish(err)
  if err then result.error = tostring(err) end
  result.history = vim.api.nvim_exec("messages", true)
  result.errmsg = vim.v.errmsg
  vim.fn.writefile({ vim.fn.json_encode(result) }, vim.env.TAVRO_TEST_RESULT)
  vim.cmd("qa!")
end

-- Lets keys and server replies be handled until cond holds or ms pass.
local function wait_for(cond, ms)
  local deadline = vim.loop.hrtime() + ms * 1e6
  local timer = vim.loop.new_timer()
  timer:start(0, 20, vim.schedule_wrap(function()
    if timer:is_closing() then return end
    local ok, held_now = pcall(cond)
    if not ok then held_now = false end
    if held_now or vim.loop.hrtime() >= deadline then
      timer:close()
      local resumed, err = coroutine.resume(driver, held_now and true or false)
      if not resumed then finish(err) end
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

local function server()
  for _, client in pairs(vim.lsp.buf_get_clients(0)) do
    if client.name == "tavro-lsp" then return client end
  end
end

-- With the reply held back, does what the row says meanwhile, then lets the
-- reply go; once the release is answered the reply has been handled too,
-- since replies are handled in the order they arrive.
local function release_held(row, held_before)
  if not wait_for(function() return held > held_before end, 10000) then return "the server held no reply" end
  if row.move_cursor then
    local r, c = unpack(vim.api.nvim_win_get_cursor(0))
    vim.api.nvim_win_set_cursor(0, { r, c + row.move_cursor })
  end
  if row.add_line then
    local r = vim.api.nvim_win_get_cursor(0)[1]
    vim.api.nvim_buf_set_lines(0, r, r, false, { row.add_line })
  end
  local client, released = server(), false
  if not client then return "no server to let the reply go" end
  client.request("tavro/release", {}, function() released = true end, 0)
  if not wait_for(function() return released end, 10000) then return "the release was not answered" end
end

local function pick(got, label)
  local want = vim.fn.index(got.menu, label)
  local selected = vim.fn.complete_info({ "selected" }).selected
  if want < 0 then return "no item labelled " .. label end
  vim.api.nvim_input(string.rep(want > selected and "<C-n>" or "<C-p>", math.abs(want - selected)))
  if not wait_for(function() return vim.fn.complete_info({ "selected" }).selected == want end, 5000) then
    return "could not select " .. label
  end
  vim.api.nvim_input("<C-y>")
  if not wait_for(function() return vim.fn.complete_info({ "mode" }).mode == "" end, 5000) then
    return "the menu stayed open after <C-y>"
  end
end

local function type_row(row)
  local got = { keys = row.keys, menu = {} }
  vim.api.nvim_input("<Esc>")
  wait_for(in_normal_mode, 5000)
  vim.api.nvim_buf_set_lines(0, 0, -1, false, { "" })
  pair_text = row.pair
  local held_before = held
  vim.api.nvim_input("i" .. row.keys .. "<C-x><C-o>")
  if row.hold then
    got.error = release_held(row, held_before)
    got.menu = menu()
  elseif row.label and wait_for(function() return #menu() > 0 end, 10000) then
    got.menu = menu()
  elseif not row.label then
    -- Without a server nothing is asked: the keys are all there is to wait for.
    wait_for(function() return vim.api.nvim_get_current_line() == row.keys end, 5000)
    got.menu = menu()
  else
    got.error = "no items"
  end
  if not got.error and row.label then got.error = pick(got, row.label) end
  vim.api.nvim_input("<Esc>")
  wait_for(in_normal_mode, 5000)
  got.lines = vim.api.nvim_buf_get_lines(0, 0, -1, false)
  got.line = got.lines[1]
  return got
end

-- kill -9, as a crash would; done once Neovim has seen the process go.
local function kill_server()
  local client = server()
  if not client then return { error = "no server to kill" } end
  vim.loop.kill(client.rpc.pid, 9)
  if not wait_for(function() return vim.lsp.get_client_by_id(client.id) == nil end, 10000) then
    return { error = "Neovim did not see the killed server go" }
  end
  return { done = true }
end

local function run(step)
  if step.attached ~= nil then
    local found = step.attached and wait_for(function() return server() ~= nil end, 30000) or server() ~= nil
    return { attached = found }
  elseif step.edit then
    vim.cmd("hide edit " .. vim.fn.fnameescape(step.edit))
    return { done = true }
  elseif step.kill then
    return kill_server()
  elseif step.pair and not pair_first then
    return { error = "the omni function's module was loaded before the driver" }
  end
  -- A row may have the server count positions in another encoding.
  local client = step.encoding and server()
  if step.encoding and not client then return { error = "no server to set the encoding of" } end
  local encoding = client and client.offset_encoding
  if client then client.offset_encoding = step.encoding end
  local got = type_row(step)
  if client then client.offset_encoding = encoding end
  return got
end

driver = coroutine.create(function()
  for _, step in ipairs(steps) do table.insert(result.steps, run(step)) end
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
