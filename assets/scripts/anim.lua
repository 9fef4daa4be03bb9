-- The player's animation, asked for once per playing frame. The host sets
-- playerVX, playerVY, playerVZ and playerOnGround just before each call.
-- Only "walk" matters to the game (footsteps, swinging limbs, view bob).

local MOVING = 0.1   -- units/s; below this the body counts as standing

function onAnimTick(dt)
  local vx, vz = playerVX or 0, playerVZ or 0
  if playerOnGround and vx * vx + vz * vz > MOVING * MOVING then
    return "walk"
  end
  return "idle"
end
