// @modelcontextprotocol/client with automatic negotiation, which probes server/discover first.
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { main, serverParams } from './harness.mjs';

main('client auto', async (place, onError) => {
  const client = new Client({ name: 'qb-test-client', version: '1.0.0' }, { versionNegotiation: { mode: 'auto' } });
  client.onerror = onError;
  await client.connect(new StdioClientTransport(serverParams(place)));
  return { client, close: () => client.close(), version: () => client.getNegotiatedProtocolVersion() };
}, '2026-07-28');
