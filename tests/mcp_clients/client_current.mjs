// @modelcontextprotocol/client with the revision 2026-07-28 pinned.
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { main, serverParams } from './harness.mjs';

main('client current', async (place, onError) => {
  const client = new Client({ name: 'qb-test-client', version: '1.0.0' }, { versionNegotiation: { mode: { pin: '2026-07-28' } } });
  client.onerror = onError;
  await client.connect(new StdioClientTransport(serverParams(place)));
  return { client, close: () => client.close(), version: () => client.getNegotiatedProtocolVersion() };
}, '2026-07-28');
