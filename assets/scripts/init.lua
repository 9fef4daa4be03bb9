-- Runs once at start-up, before the animation script.
game.log("init.lua loaded at " .. string.format("%.2f", game.time()) .. " s")
