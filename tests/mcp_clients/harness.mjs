// Drives `quenz-brolt mcp` with an official SDK client in a temporary git
// repository, the fake indexer first on PATH, and checks what an agent
// relies on. Each mode script passes a connected-client factory.
//
// Environment: QB_PROGRAM (the built program), QB_FAKES_DIR (the folder of
// the fake quenz-vektan).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import Ajv from 'ajv';

export const TOOL_NAMES = [
  'list_workflows', 'get_stage', 'execute_stage', 'update_stage', 'write_data', 'write_report', 'get_context',
  'update_preferences', 'wikiforge_update_state', 'list_files', 'file_stats', 'enumerate_project', 'verify_report',
  'init', 'check', 'create_feature', 'category_scan', 'vektan_scan', 'category_patterns', 'deep_dive_scan',
  'config_scan', 'test_scan', 'quality_scan', 'check_artifactory', 'search_lib', 'show_fragment', 'setup_plan',
  'update_agent_context',
].map((suffix) => `quenz_brolt_${suffix}`);

const HINTS = ['readOnlyHint', 'destructiveHint', 'idempotentHint', 'openWorldHint'];

function git(repo, home, ...args) {
  execFileSync('git', args, {
    cwd: repo,
    env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

// A repository with one commit, an analysis folder and a scenario for the
// fake indexer.
function makeRepository() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-mcp-client-'));
  const repo = path.join(base, 'repo');
  const home = path.join(base, 'home');
  fs.mkdirSync(repo);
  fs.mkdirSync(home);
  git(repo, home, 'init', '-q', '-b', 'main');
  git(repo, home, 'config', 'user.name', 'Test Author');
  git(repo, home, 'config', 'user.email', 'author@example.com');
  git(repo, home, 'config', 'commit.gpgsign', 'false');
  fs.writeFileSync(path.join(repo, 'README.md'), '# demo\n');
  git(repo, home, 'add', '.');
  git(repo, home, 'commit', '-q', '-m', 'start');
  fs.mkdirSync(path.join(repo, '.analysis', 'repo-20260102-030405', 'data'), { recursive: true });
  const scenario = path.join(base, 'scenario.json');
  fs.writeFileSync(scenario, JSON.stringify({
    status: { data: { status: 'ready', files_indexed: 2, symbols_indexed: 3, health: 'ok' } },
    files: { records: [{ path: 'a.py', language: 'python' }, { path: 'b.py', language: 'python' }] },
  }));
  return { base, repo, home, scenario };
}

export function serverParams(place) {
  const program = process.env.QB_PROGRAM;
  const fakes = process.env.QB_FAKES_DIR;
  assert.ok(program && fakes, 'QB_PROGRAM and QB_FAKES_DIR must be set');
  return {
    command: program,
    args: ['mcp'],
    cwd: place.repo,
    stderr: 'pipe',
    env: {
      PATH: `${fakes}:${process.env.PATH}`,
      HOME: place.home,
      GIT_CONFIG_NOSYSTEM: '1',
      NO_COLOR: '1',
      QB_FAKE_VEKTAN_SCENARIO: place.scenario,
      QB_FAKE_VEKTAN_LOG: path.join(place.base, 'vektan.log'),
    },
  };
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

// Calls a tool and expects a JSON-RPC error with the code.
async function expectProtocolError(client, params, code) {
  let failure;
  try {
    await client.callTool(params);
  } catch (error) {
    failure = error;
  }
  assert.ok(failure, `${params.name} should fail`);
  assert.equal(failure.code, code, String(failure));
}

// `connect(place)` returns {client, close, version}; `expectedVersion` is the
// revision the connection must end up with.
export async function run(modeName, connect, expectedVersion) {
  const place = makeRepository();
  const errors = [];
  const { client, close, version } = await connect(place, (error) => errors.push(error));
  try {
    assert.equal(version(), expectedVersion, 'negotiated revision');

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), TOOL_NAMES);
    for (const tool of tools) {
      const suffix = tool.name.slice('quenz_brolt_'.length);
      assert.match(tool.description, /\nReturns: .+\nEx: quenz_brolt_/, tool.name);
      assert.ok(tool.description.includes(`quenz_brolt_${suffix}(`), tool.name);
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.equal(typeof tool.title, 'string', tool.name);
      assert.equal(tool.outputSchema.type, 'object', tool.name);
      for (const hint of HINTS) assert.equal(typeof tool.annotations[hint], 'boolean', `${tool.name} ${hint}`);
    }
    const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
    assert.equal(byName.quenz_brolt_list_workflows.annotations.readOnlyHint, true);
    assert.equal(byName.quenz_brolt_write_data.annotations.destructiveHint, true);
    assert.equal(byName.quenz_brolt_check_artifactory.annotations.openWorldHint, true);

    // A stage answer, checked against the tool's own output schema.
    const stage = await client.callTool({ name: 'quenz_brolt_execute_stage', arguments: { skill: 'specify', stage: 1 } });
    assert.equal(stage.isError, false, text(stage));
    const validate = new Ajv({ strict: false }).compile(byName.quenz_brolt_execute_stage.outputSchema);
    assert.ok(validate(stage.structuredContent), JSON.stringify(validate.errors));
    assert.deepEqual(JSON.parse(text(stage)), stage.structuredContent);
    assert.equal(stage.structuredContent.meta.skill, 'specify');
    assert.equal(stage.structuredContent.meta.stage, 1);

    const zero = await client.callTool({ name: 'quenz_brolt_execute_stage', arguments: { skill: 'specify', stage: 0 } });
    assert.equal(zero.isError, true);
    assert.equal(text(zero), 'stage must be a positive integer');

    await expectProtocolError(client, { name: 'quenz_brolt_no_such_tool', arguments: {} }, -32602);

    // A scan through the fake indexer writes its documents into the analysis folder.
    const scan = await client.callTool({ name: 'quenz_brolt_vektan_scan', arguments: {} });
    assert.equal(scan.isError, false, text(scan));
    assert.equal(scan.structuredContent.success, true);
    const data = path.join(place.repo, '.analysis', 'repo-20260102-030405', 'data');
    assert.ok(fs.existsSync(path.join(data, 'vektan-status.json')));

    // A feature with its branch, folder and state, then a stage recorded in that state.
    const feature = await client.callTool({ name: 'quenz_brolt_create_feature', arguments: { name: 'user authentication' } });
    assert.equal(feature.isError, false, text(feature));
    assert.equal(feature.structuredContent.success, true);
    assert.equal(feature.structuredContent.branch_created, true, text(feature));
    const folder = path.relative(place.repo, path.resolve(place.repo, feature.structuredContent.folder));
    assert.ok(fs.existsSync(path.join(place.repo, folder, 'checklists')));
    const update = await client.callTool({
      name: 'quenz_brolt_update_stage',
      arguments: { stage_id: '01', status: 'completed', skill: 'specify', prompt: 'specify', feature_dir: folder },
    });
    assert.equal(update.isError, false, text(update));
    assert.equal(update.structuredContent.updated, true);
    const state = JSON.parse(fs.readFileSync(path.join(place.repo, folder, '.state', 'state.json'), 'utf8'));
    assert.equal(state.specify.status, 'in_progress');
    assert.match(state.specify.current_stage, /^01/);

    assert.deepEqual(errors.map(String), [], 'the client reported errors');
    console.log(`${modeName}: ok (${tools.length} tools, revision ${version()})`);
  } finally {
    await close();
    fs.rmSync(place.base, { recursive: true, force: true });
  }
}

export function main(modeName, connect, expectedVersion) {
  run(modeName, connect, expectedVersion).then(
    () => process.exit(0),
    (error) => {
      console.error(`${modeName}: FAILED\n${error && error.stack ? error.stack : error}`);
      process.exit(1);
    },
  );
}
