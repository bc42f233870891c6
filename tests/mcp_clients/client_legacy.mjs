// @modelcontextprotocol/client with the handshake generation (default legacy negotiation).
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { main, serverParams } from './harness.mjs';

main('client legacy', async (place, onError) => {
  const client = new Client({ name: 'qb-test-client', version: '1.0.0' }, {});
  client.onerror = onError;
  await client.connect(new StdioClientTransport(serverParams(place)));
  return { client, close: () => client.close(), version: () => client.getNegotiatedProtocolVersion() };
}, '2025-11-25');
