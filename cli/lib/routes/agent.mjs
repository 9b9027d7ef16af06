// "/api/drovik/agent/…": the agent event stream.

export function stream(ctx, req, res) {
    ctx.hub.attach(req, res);
}
