-- wrk: walks through the request paths of the file $SPREAD_PATHS (one a line), each
-- thread from a random place of its own, so every connection asks for ever other
-- addresses and the whole list is covered.
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("id", counter)
end

function init(args)
  paths = {}
  for line in io.lines(os.getenv("SPREAD_PATHS")) do
    paths[#paths + 1] = line
  end
  math.randomseed(os.time() * 1000 + id * 7919)
  n = math.random(#paths)
end

function request()
  n = n % #paths + 1
  return wrk.format("GET", paths[n])
end
